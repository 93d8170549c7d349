#pragma once
// The post scheduler: every 5 s one pass takes, per Facebook account that may
// post now and whose page no other automation drives, the account's next due
// post, marks it posting and starts run_scheduled_post for it. The runner
// posts, records the outcome, retries ordinary failures twice (10 to 15
// minutes apart), puts aside for 30 minutes a post that needs the user, and
// tells the user when a post needs them or has failed for good.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "facebook/posts.hpp"
#include "facebook/routine.hpp"
#include "app/state.hpp"
#include "queue/gate.hpp"
#include "queue/holds.hpp"
#include "records/rows.hpp"
#include "runtime/guarded.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"
#include "runtime/time.hpp"

namespace facebook {

inline constexpr std::uint64_t kPostPassPeriodMs = 5000;
inline constexpr std::int64_t kRetryMinSecs = 600;
inline constexpr std::int64_t kRetryMaxSecs = 900;
inline constexpr std::int64_t kNeedsUserDelaySecs = 1800;
inline constexpr std::int64_t kPauseMinMs = 2000;
inline constexpr std::int64_t kPauseMaxMs = 4999; // 5000 exclusive
inline constexpr std::string_view kNeedsUserTitle = "Quorvane: Facebook cần bạn xử lý";
inline constexpr std::string_view kFailedTitle = "Quorvane: đăng bài nhóm lỗi";

// The six phrases of a failure that needs the user's hand on the Facebook tab.
inline constexpr std::string_view kNeedsUserPhrases[] = {
    "xác minh", "đăng nhập", "checkpoint", "bị chặn", "không được đăng", "chuyển hồ sơ",
};

// True when the fully lower-cased text holds one of the six phrases.
bool needs_user_action(std::string_view error);

// "[lần {n} · {HH:MM:SS dd/mm at UTC+7}] "
std::string retry_note(std::int64_t n, std::int64_t now);

// "Đang đăng bài theo lịch vào nhóm {groupName}"
std::string scheduled_gate_note(std::string_view group_name);

// What a pass runs on.
struct PostPassSeams {
  runtime::Guarded<db::Connection>& db;
  queue::AccountGate& gate;
  const runtime::WallClock& wall;
  // Starts the run of one taken post, handing over the gate's hold.
  std::function<void(records::Account, records::FbPost, queue::GateGuard)> spawn;
  // Emits a UI event.
  std::function<void(std::string_view, const runtime::json&)> emit;
  // Accounts whose page is not ready: their posts are left alone. None: no
  // account is held.
  const queue::PageHolds* page_holds = nullptr;
};

// One pass; returns the number of posts started.
std::size_t run_post_pass(const PostPassSeams& seams);
PostPassSeams app_post_pass_seams(const std::shared_ptr<app::AppState>& state);

// The background task: sleep 5 s, one pass, again; never returns.
asio::awaitable<void> post_scheduler_loop(std::shared_ptr<app::AppState> state);

// What the runner uses besides the state; tests replace them.
struct RunSeams {
  PostRoutine post;
  // Draws for the retry delay and the closing pause; null: the thread's.
  runtime::Random* rng = nullptr;
};
RunSeams default_run_seams();

// Runs one taken post (its row as read when taken) and releases the gate
// after the closing pause.
asio::awaitable<void> run_scheduled_post(std::shared_ptr<app::AppState> state, records::Account account,
                                         records::FbPost post, queue::GateGuard guard);
asio::awaitable<void> run_scheduled_post(std::shared_ptr<app::AppState> state, records::Account account,
                                         records::FbPost post, queue::GateGuard guard, RunSeams seams);

} // namespace facebook
