#pragma once
// Friend-request campaigns: every Zalo account keeps a queue of people to
// invite (table friend_requests), filled by the imports and worked by the
// campaign loop, the one-request commands and the bulk recalls.
//
// Storage functions take the locked connection (the caller holds
// state.with_db for the whole call) and return the database's message on
// failure; the commands of this module report such a failure as that message
// alone, without the "db: " prefix of the other modules.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/sqlite.hpp"
#include "app/state.hpp"
#include "bridge/bridge.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "records/settings.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"

namespace friends {

using records::FriendRequest;
template <class T>
using Result = std::expected<T, std::string>;
using Done = std::expected<void, std::string>;

// ---- texts
inline constexpr std::string_view kNoAccount = "Không tìm thấy tài khoản";
inline constexpr std::string_view kNoRequest = "Không thấy lời mời";
inline constexpr std::string_view kNoAddButton = "Zalo không hiện nút Kết bạn";
inline constexpr std::string_view kNotPending = "Lời mời không còn chờ trên Zalo";
inline constexpr std::string_view kNoRecallButton = "Không thấy nút thu hồi";
inline constexpr std::string_view kBulkBusy = "Đang có một lượt thu hồi hàng loạt chạy, chờ xong đã";
inline constexpr std::string_view kQueueNote = "Cửa sổ Zalo đang bận, xếp hàng chờ…";
inline constexpr std::string_view kRecallAllHolder = "Đang thu hồi mọi lời mời trên Zalo";
inline constexpr std::string_view kRecallAllOpening = "Đang mở Lời mời kết bạn trong cửa sổ Zalo…";
inline constexpr std::string_view kRecallAllError = "Thu hồi hàng loạt trên Zalo";
inline constexpr std::string_view kToolHolder = "Đang thu hồi các lời mời kết bạn";
inline constexpr std::string_view kNoToolSent = "Không có lời mời nào do tool gửi đang chờ";
inline constexpr std::string_view kCheckHolder = "Đang kiểm tra ai đã chấp nhận kết bạn";
inline constexpr std::string_view kSendHolder = "Đang gửi lời mời kết bạn";
inline constexpr std::string_view kLoopHolder = "Đang kết bạn tự động";
inline constexpr std::string_view kPhoneGroupName = "số điện thoại";

// ---- storage (table friend_requests)

// The column list of every whole-row statement, in FriendRequest order.
inline constexpr std::string_view kColumns =
    "id, account_id, uid, name, group_id, group_name, status, message, error, created_at, sent_at, "
    "recalled_at, updated_at, phone";

// Reads a row selected with kColumns, by position (throws inside guard).
FriendRequest friend_request_from_row(const db::Stmt& row);

// INSERT OR IGNORE: true when added, false when the account already has a
// row for the uid (that row is left alone).
db::Result<bool> insert_request(db::Connection& c, const FriendRequest& r);
// insert_request for many rows in one transaction: the rows are stored
// when commit() is called, and none of them when the batch goes away without
// it. Rows go to the database sixteen to a statement (one statement run per
// row costs as much again as the row itself). Throws db::SqlError (use it
// inside db::guard).
class RequestBatch {
 public:
  static constexpr std::size_t kRowsPerStatement = 16;
  explicit RequestBatch(db::Connection& c);
  RequestBatch(const RequestBatch&) = delete;
  RequestBatch& operator=(const RequestBatch&) = delete;
  void insert(const FriendRequest& r);
  // Stores the rows still waiting, then commits.
  void commit();
  // Rows added, and rows left out because the account already had a row for
  // their uid; the rows still waiting are not counted yet.
  std::uint64_t added() const { return added_; }
  std::uint64_t already_listed() const { return listed_; }

 private:
  void bind_row(db::Stmt& st, int first, const FriendRequest& r);
  void count(std::int64_t stored, std::size_t rows);

  db::Tx tx_;
  db::Stmt one_;
  db::Stmt many_;
  std::array<FriendRequest, kRowsPerStatement> waiting_;
  std::size_t n_waiting_ = 0;
  std::uint64_t added_ = 0;
  std::uint64_t listed_ = 0;
};
// Sets status, error (cleared when none) and updated_at = now; stamps
// sent_at on every entry into 'sent' and recalled_at on every entry into
// 'recalled'. Returns the rows changed.
db::Result<std::int64_t> set_request_status(db::Connection& c, std::string_view id, std::string_view status,
                                            const std::optional<std::string>& error);
db::Result<std::optional<FriendRequest>> get_request(db::Connection& c, std::string_view id);
// Every row of the account, oldest first (created_at, then insertion).
db::Result<std::vector<FriendRequest>> list_requests(db::Connection& c, std::string_view account_id);
// The oldest queued row; rows with a phone only when `phone_allowed`.
db::Result<std::optional<FriendRequest>> next_queued_request(db::Connection& c, std::string_view account_id,
                                                             bool phone_allowed);
// The 'sent' row with the oldest sent_at strictly before `cutoff`.
db::Result<std::optional<FriendRequest>> next_due_recall(db::Connection& c, std::string_view account_id,
                                                         std::int64_t cutoff);
db::Result<std::optional<std::int64_t>> last_sent_at(db::Connection& c, std::string_view account_id);
// When the account's page was last asked to send a request, sent or failed:
// the latest sent_at, a failed row counting from its failure (updated_at).
db::Result<std::optional<std::int64_t>> last_attempt_at(db::Connection& c, std::string_view account_id);
db::Result<std::int64_t> count_sent_since(db::Connection& c, std::string_view account_id, std::int64_t since);
db::Result<std::int64_t> count_phone_sent_since(db::Connection& c, std::string_view account_id,
                                                std::int64_t since);
// Marks 'accepted' the account's 'sent' and 'queued' rows whose uid is in
// `friend_ids`; nothing when the set is empty. Returns the rows changed.
db::Result<std::int64_t> mark_accepted(db::Connection& c, std::string_view account_id,
                                       const std::unordered_set<std::string>& friend_ids);
std::vector<FriendRequest> sent_requests_only(const std::vector<FriendRequest>& rows);

// The single-purpose statements of the sending, recalling and list commands.
db::Result<void> store_message(db::Connection& c, std::string_view id, std::string_view message, std::int64_t now);
db::Result<void> store_error(db::Connection& c, std::string_view id, std::string_view error, std::int64_t now);
db::Result<std::int64_t> mark_all_sent_recalled(db::Connection& c, std::string_view account_id, std::int64_t now);
db::Result<std::int64_t> delete_request(db::Connection& c, std::string_view id);
db::Result<std::int64_t> requeue_request(db::Connection& c, std::string_view id, std::int64_t now);
// Their statements: ?1 the id, ?2 now (requeue).
extern const std::string_view kDeleteRequest;
extern const std::string_view kRequeueRequest;
// Every row of the account as list_requests reads them, as one JSON array.
db::Result<std::string> list_requests_text(db::Connection& c, std::string_view account_id);

// ---- campaign settings (kv keys "fr_{field}:{accountId}")
Settings default_settings();
std::string default_phone_message();
// Never fails: unreadable or malformed values fall back to the defaults.
Settings load_settings(db::Connection& c, std::string_view account_id);
// Command `friend_settings`.
Settings friend_settings(app::AppState& state, const std::string& account_id);
// Command `friend_save_settings`: writes the seven keys (clamped, trimmed),
// emits "friends-changed" and answers the settings read back.
Result<Settings> friend_save_settings(app::AppState& state, const std::string& account_id, const Settings& s);

// ---- imports
// The file is read and parsed on the blocking pool; the rows then go into
// the queue in batches, each its own transaction under a short hold of the
// database (at most kImportBatchRows rows, and no more than kImportBatchMs
// of work by the monotonic clock), so that the scheduler, the loops and the
// window's own commands get their turns while a list of millions goes in.
// Each batch first makes sure the account is there: an account that is not
// ends the import with kNoAccount, one removed while the rows go in with
// kAccountRemovedDuringImport (its rows went with it; none come back). A
// database failure ends the import with the database's message, and, when
// batches went in before it, the number of rows they added; those stay. A
// failed import emits "friends-changed", so the list on screen shows what
// is there.
inline constexpr std::size_t kImportBatchRows = 100000;
inline constexpr std::int64_t kImportBatchMs = 250;
// Command `friend_import`: a members file into the queue.
asio::awaitable<Result<records::FriendImportResult>> friend_import(app::AppState& state, std::string account_id,
                                                                   std::string path,
                                                                   std::optional<std::string> group_id,
                                                                   std::optional<std::string> group_name);
// Command `friend_import_phones`: a phone list into the queue.
asio::awaitable<Result<records::FriendImportResult>> friend_import_phones(app::AppState& state,
                                                                          std::string account_id, std::string path);

// ---- request message and page parameters
// {me} and {group} replaced, then the shared renderer for {name} and the
// alternatives, white space collapsed, at most 150 characters.
std::string render_request_message(std::string_view tpl, std::string_view name, std::string_view me,
                                   std::string_view group, runtime::Random& rng);
// Command `friend_preview_message`: never fails.
std::string friend_preview_message(app::AppState& state, const std::string& account_id, std::string_view tpl);
// {groupQuery, groupId, name, uid, phone} of a row.
runtime::json bridge_target_params(const FriendRequest& r);

// ---- list commands
// A queue can hold millions of rows after an import: the commands run off
// the window's thread. The list is written straight to its JSON text, row by
// row; deleting and requeueing go kIdsPerBatch ids per transaction, the
// database free between them (statements before a failure keep their
// effect, as without a transaction).
inline constexpr std::size_t kIdsPerBatch = 5000;
Result<std::vector<FriendRequest>> friend_list(app::AppState& state, const std::string& account_id);
// Command `friend_list`: its answer as JSON text.
Result<std::string> friend_list_text(app::AppState& state, const std::string& account_id);
asio::awaitable<Result<std::uint64_t>> friend_delete(app::AppState& state, std::vector<std::string> ids);
asio::awaitable<Result<std::uint64_t>> friend_requeue(app::AppState& state, std::vector<std::string> ids);

// ---- the one bulk slot of the process
extern std::atomic<bool> BULK_RUNNING;
extern std::atomic<bool> BULK_CANCEL;
// The id of the recall-all run under way (empty: none). The page gets it with
// "recallAllPending" and with every "cancelTask" sent meanwhile, so it can
// tell a stop pressed for this run from a cancel left over from before.
std::string bulk_run_id();
void set_bulk_run_id(std::string id);
inline constexpr std::string_view kCancelled = "Đã huỷ";
// Takes the slot (and clears the cancel flag), or refuses with kBulkBusy.
Done begin_bulk_recall();
// Emits "friends-bulk" {accountId, kind, done, total, running, note}.
void emit_bulk_progress(app::AppState& state, std::string_view account_id, std::string_view kind, std::uint64_t done,
                        std::uint64_t total, bool running, const std::optional<std::string>& note);

struct RecallAllResult {
  std::uint64_t recalled = 0;
  std::vector<std::string> names;
  bool empty_after = false;
  bool operator==(const RecallAllResult&) const = default;
};
runtime::ojson to_json(const RecallAllResult& r);

// ---- page work
// What the page operations wait on besides the page; tests replace them.
struct Seams {
  // Waits until the account's Zalo page is logged in, asking the work's
  // question before each step (accounts::wait_zalo_ready).
  std::function<asio::awaitable<Done>(records::Account, bridge::StillWanted)> wait_ready;
  // Draws for the greeting and the loop's gap; null: the thread's own.
  runtime::Random* rng = nullptr;
};
Seams default_seams(app::AppState& state);

// The question of a page call made for one request (bridge::For): the
// request still exists and still has the status it had when it was picked
// (not deleted, sent by the campaign, found accepted or recalled meanwhile).
// The refusal says so: "Lời mời này đã bị xoá trong lúc chờ trang Zalo, nên
// không gửi." / "… nên không thu hồi.", or "Lời mời này đã chuyển sang
// \"{label}\" trong lúc chờ trang Zalo, …".
std::optional<bridge::Refusal> request_changed(db::Connection& c, const FriendRequest& asked, bool recall);
bridge::StillWanted request_unchanged(const FriendRequest& asked, bool recall);

// Send one request through the page and record the outcome on its row. The
// caller holds the account's gate. `still_wanted` is asked right before the
// page is (a refusal leaves the row as it is and is the answer).
// The failure says whether the page was asked at all (CallFailure::refused,
// not_made: it was not).
using PageDone = std::expected<void, bridge::CallError>;
asio::awaitable<PageDone> send_one(app::AppState& state, const records::Account& account, const FriendRequest& r,
                                   runtime::Random& rng, bridge::StillWanted still_wanted);
// Recall one request through the page and record the outcome; as send_one.
asio::awaitable<PageDone> recall_one(app::AppState& state, const records::Account& account, const FriendRequest& r,
                                     bridge::StillWanted still_wanted);
// Asks the page for the friend ids and marks matching requests accepted.
asio::awaitable<Result<std::uint64_t>> check_accepted(app::AppState& state, std::string account_id);
// For a user command: account, gate (waited for), ready page, then the send
// or the recall.
asio::awaitable<Done> run_one_now(app::AppState& state, FriendRequest r, bool recall, const Seams& seams);
// Commands `friend_send_now` (recall false) and `friend_recall_now`.
asio::awaitable<Result<FriendRequest>> send_or_recall_now(app::AppState& state, std::string id, bool recall,
                                                          Seams seams);

// ---- bulk commands
asio::awaitable<Result<RecallAllResult>> friend_recall_all_zalo(app::AppState& state, std::string account_id,
                                                                Seams seams);
// Starts recall_tool_sent_task and answers how many requests it will recall.
Result<std::uint64_t> friend_recall_tool_sent(app::AppState& state, const std::string& account_id, Seams seams);
// Pause between two recalls of a tool-sent run.
inline constexpr std::uint64_t kToolRecallPauseMs = 1500;
asio::awaitable<void> recall_tool_sent_task(app::AppState& state, records::Account account,
                                            std::vector<FriendRequest> requests, Seams seams);
asio::awaitable<void> friend_bulk_cancel(app::AppState& state, std::string account_id);
asio::awaitable<Result<std::uint64_t>> friend_check_accepted(app::AppState& state, std::string account_id,
                                                             Seams seams);

// ---- campaign loop
inline constexpr std::uint64_t kLoopPeriodMs = 20000;
inline constexpr std::int64_t kAcceptedCheckEverySecs = 300;
// When each account's accepted check last started (the loop's own memory).
using AcceptedChecks = std::unordered_map<std::string, std::int64_t>;
// One pass over every Zalo account.
asio::awaitable<void> campaign_pass(app::AppState& state, AcceptedChecks& checks, const Seams& seams);
// The background task: 20 s pause, one pass, again; never returns.
asio::awaitable<void> campaign_loop(std::shared_ptr<app::AppState> state);

} // namespace friends
