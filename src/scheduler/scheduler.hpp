#pragma once
// The scheduler: every 3 s one pass picks, per account, at most one due job
// that the account's send status allows, takes the account's gate without
// waiting, marks the job running and starts run_job for it. run_job sends
// the job through the account's page and records the outcome.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/sqlite.hpp"
#include "app/state.hpp"
#include "bridge/bridge.hpp"
#include "queue/gate.hpp"
#include "queue/holds.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "runtime/guarded.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"
#include "runtime/time.hpp"

namespace scheduler {

inline constexpr std::uint64_t kPassPeriodMs = 3000;
inline constexpr std::int64_t kKeepAwakeHorizonSecs = 600;
inline constexpr std::string_view kGateNote = "Đang gửi tin nhắn theo lịch";
inline constexpr std::string_view kAccountDeleted = "Tài khoản của lệnh này đã bị xoá";
inline constexpr std::string_view kFailedTitle = "Quorvane: gửi tin lỗi";
inline constexpr std::string_view kBatchDoneTitle = "Quorvane: chiến dịch xong";

// Error substrings that end a job for good (matched anywhere, exact case).
// The first and the last eight of them come from the page script.
inline constexpr std::string_view kFinalTexts[] = {
    "đã bị xoá",
    "không có kết quả tìm kiếm",
    "không thấy chat ẩn",
    "cần mã ẩn",
    "trong nhóm",
    "không có nút Nhắn tin",
    "nội dung trống",
    "Không tìm thấy ảnh",
    "chưa đăng nhập",
    "vượt 40MB",
    "không tìm thấy tài khoản Zalo",
    "số điện thoại không hợp lệ",
};
// The eight of them that the page script's own errors carry.
inline constexpr std::string_view kFinalPageTexts[] = {
    "không có kết quả tìm kiếm", "không thấy chat ẩn",     "cần mã ẩn",
    "trong nhóm",                "không có nút Nhắn tin", "nội dung trống",
    "không tìm thấy tài khoản Zalo", "số điện thoại không hợp lệ",
};

// The page's errors that come after the send was pressed: the message may
// have reached the recipient, so such a failure is final whatever the count.
inline constexpr std::string_view kAfterSendPageTexts[] = {
    "không thấy tin ảnh mới trong hội thoại",
    "không thấy tin chữ mới trong hội thoại",
    "không thấy tin mới trong hội thoại",
    "đã gửi ảnh nhưng không gửi được phần chữ",
};
// Put before such an error when it is recorded.
inline constexpr std::string_view kMaybeSentNote =
    "Có thể tin đã đến người nhận dù báo lỗi: mở hội thoại kiểm tra trước khi bấm \"Chạy lại\" (lệnh này không tự "
    "gửi lại). ";
bool failed_after_send(std::string_view error);

// ---- one pass

// Ids of the accounts that are paused, in quiet hours or at their daily cap
// at `now`, in list order.
std::vector<std::string> accounts_held_back(db::Connection& c, const std::vector<records::Account>& accounts,
                                            std::int64_t now);
std::vector<std::string> accounts_held_back(db::Connection& c, const std::vector<records::Account>& accounts);
// Ids of the accounts at their daily cap of messages to phone numbers.
std::vector<std::string> accounts_flagged(db::Connection& c, const std::vector<records::Account>& accounts,
                                          std::int64_t now);
std::vector<std::string> accounts_flagged(db::Connection& c, const std::vector<records::Account>& accounts);

// Whether the machine should stay awake: `prevent_sleep` is on and some
// account that is not held back has a pending or running job due within
// 600 s of `now`. False when the query fails.
bool keep_awake_wanted(db::Connection& c, const std::vector<std::string>& held_back, std::int64_t now);
// Writes keep_awake_wanted (at the current time) to desktop::KEEP_AWAKE.
void update_keep_awake(db::Connection& c, const std::vector<std::string>& held_back);

// What a pass runs on.
struct PassSeams {
  runtime::Guarded<db::Connection>& db;
  queue::AccountGate& gate;
  const runtime::WallClock& wall;
  // Starts the send of one picked job, handing over the gate's hold.
  std::function<void(records::Job, queue::GateGuard)> spawn;
  // Emits a UI event without payload.
  std::function<void(std::string_view)> emit;
  // Receives the keep-awake decision of the pass.
  std::function<void(bool)> keep_awake;
  // Accounts whose page is not ready: their jobs are left alone. None: no
  // account is held.
  const queue::PageHolds* page_holds = nullptr;
};

// How long the pass held the database lock, and how many jobs it started.
struct PassReport {
  std::size_t started = 0;
  std::chrono::nanoseconds db_held{0};
};

PassReport run_pass(const PassSeams& seams);

// The seams of the running program: AppState's database, gate and clock,
// run_job on the runtime, the shell's events, desktop::KEEP_AWAKE.
PassSeams app_pass_seams(const std::shared_ptr<app::AppState>& state);

// The background task: sleep 3 s, one pass, again; never returns.
asio::awaitable<void> scheduler_loop(std::shared_ptr<app::AppState> state);

// ---- one job

// What a job that went back to pending untried waits for: its error, which
// the jobs tab shows as its result while no attempt is counted.
inline constexpr std::string_view kHeldPaused = "Lịch gửi đang tạm dừng, chờ tiếp tục";
inline constexpr std::string_view kHeldQuiet = "Đang trong khung giờ im lặng, chờ hết giờ";
// Followed by what the page needs (accounts::page_need_what).
inline constexpr std::string_view kHeldForPage = "Đang chờ trang sẵn sàng: ";

// Why the account may not send `job` now, by the rule of the pick: paused,
// in its quiet hours, at its daily cap, or at its daily cap of messages to
// phone numbers for a job addressed by phone. None when it may send.
std::optional<std::string> held_back_reason(const records::SendStatus& status, const records::Job& job);

// The error of a run that broke down on an exception: final.
std::string unexpected_error(std::string_view what);

struct Classified {
  bool retry = false;
  std::int64_t retry_at = 0; // set when retry
};
// A third failure (attempts > 1 as picked) or an error holding a final text
// is final; otherwise a retry 60 to 120 s after `now`.
Classified classify_failure(const records::Job& job, std::string_view error, std::int64_t now,
                            runtime::Random& rng);
Classified classify_failure(const records::Job& job, std::string_view error, std::int64_t now);

// What run_job waits on besides the page; tests replace them.
struct JobSeams {
  // Waits until the account's Zalo page is logged in, asking the job's
  // question before each step (accounts::wait_zalo_ready).
  std::function<asio::awaitable<std::expected<void, std::string>>(records::Account, bridge::StillWanted)> wait_ready;
  // Draws for the text, the retry delay and the pause; null: the thread's.
  runtime::Random* rng = nullptr;
  // Delay before an outcome write that failed is tried again.
  std::uint64_t write_retry_ms = 500;
};
JobSeams default_job_seams(const std::shared_ptr<app::AppState>& state);

// The "sendMessage" parameters of a job (keys sorted as the bridge sends them).
runtime::json send_params(const records::Job& job, const std::string& text, runtime::json images, bool hidden,
                          const std::optional<std::string>& hidden_pin);

// Sends one job that the pass marked running, records the outcome, tells the
// user about final failures and finished batches, emits "jobs-changed",
// pauses 1500 to 3999 ms and only then drops the gate's hold.
asio::awaitable<void> run_job(std::shared_ptr<app::AppState> state, records::Job job, queue::GateGuard guard);
asio::awaitable<void> run_job(std::shared_ptr<app::AppState> state, records::Job job, queue::GateGuard guard,
                              JobSeams seams);

// The "chiến dịch xong" notification once the job's batch of more than one
// job has nothing pending or running.
void notify_if_batch_done(app::AppState& state, const records::Job& job);

} // namespace scheduler
