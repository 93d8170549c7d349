// Bulk recalls (everything pending on Zalo; everything the tool sent) and
// the accepted-check command.
#include <utility>

#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "friends/friends.hpp"
#include "app/events.hpp"
#include "queue/gate.hpp"
#include "runtime/async.hpp"
#include "runtime/random.hpp"

namespace friends {
namespace {

// These two tags go out with each progress event and tell a recall of everything pending on Zalo
// from a recall of what the tool sent.
constexpr std::string_view kZalo = "zalo";
constexpr std::string_view kTool = "tool";

void emit_changed(app::AppState& state) { (void)state.app.emit(std::string(app::events::kFriendsChanged), nullptr); }

// Folds two failures into one error text: a database error keeps its own, and a missing row
// becomes `kNoAccount`. On success the caller owns its copy of the row.
Result<records::Account> read_account(app::AppState& state, const std::string& account_id) {
  auto a = state.with_db([&](db::Connection& c) { return db::get_account(c, account_id); });
  if (!a) return std::unexpected(std::move(a.error()));
  if (!*a) return std::unexpected(std::string(kNoAccount));
  return std::move(**a);
}

// Reads each field on its own; one that is missing or of the wrong type keeps its default and
// never fails the reply. From recalled -1, names ["A", 3] and emptyAfter true, only `empty_after`
// is taken.
RecallAllResult read_recall_all(const runtime::json& v) {
  RecallAllResult r;
  if (!v.is_object()) return r;
  // A non-negative number may be stored as signed or unsigned, so both are accepted. Negative ones
  // are skipped, as the conversion would wrap them to a huge count.
  if (auto it = v.find("recalled"); it != v.end() && (it->is_number_unsigned() ||
                                                     (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
    r.recalled = it->get<std::uint64_t>();
  // One entry that isn't a string drops the whole list, because converting such an array would
  // throw.
  if (auto it = v.find("names"); it != v.end() && it->is_array() &&
                                 std::all_of(it->begin(), it->end(), [](const auto& x) { return x.is_string(); }))
    r.names = it->get<std::vector<std::string>>();
  if (auto it = v.find("emptyAfter"); it != v.end() && it->is_boolean()) r.empty_after = it->get<bool>();
  return r;
}

bool cancel_pressed() { return BULK_CANCEL.load(std::memory_order_seq_cst); }

// The question of a bulk recall's page calls: its stop was not pressed.
std::optional<bridge::Refusal> stop_pressed() {
  if (cancel_pressed()) return bridge::Refusal{bridge::Refused::withdrawn, std::string(kCancelled)};
  return std::nullopt;
}
// Looks only at the stop flag, not at the database. It captures nothing, so the question can
// outlive this call and be copied freely.
bridge::StillWanted not_stopped() {
  return [](db::Connection&) { return stop_pressed(); };
}

// The page part of a recall-all, with the gate held. A stop pressed while
// the run waited for the page (the gate, then the readiness) ends it before
// the page is asked to withdraw anything.
asio::awaitable<Result<RecallAllResult>> recall_all_on_page(app::AppState& state, records::Account account,
                                                            const std::string& run, const Seams& seams) {
  // Copied now because `account` is moved into the readiness wait, and the id is needed after it.
  const std::string account_id = account.id;
  bridge::StillWanted question = not_stopped();
  // The question is copied here and moved into `work` below, so the wait and the recall both obey
  // the same stop.
  auto ready = co_await seams.wait_ready(std::move(account), question);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  bridge::For work{account_id, std::move(question)};
  std::string method = "recallAllPending";
  runtime::json params = {{"runId", run}};
  auto reply = co_await bridge::call_page(state, std::move(work), std::move(method), std::move(params),
                                          bridge::kRecallAllPendingTimeout);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  RecallAllResult out = read_recall_all(*reply);
  // Stored requests are marked recalled only when the page says nothing is left pending. After a
  // partial run it isn't known here which ones went, so the rows stay. A failed write doesn't
  // change the result, since the recall itself has happened.
  if (out.empty_after) {
    const std::int64_t now = db::now_secs();
    (void)state.with_db([&](db::Connection& c) { return mark_all_sent_recalled(c, account_id, now); });
  }
  co_return out;
}

} // namespace

asio::awaitable<Result<RecallAllResult>> friend_recall_all_zalo(app::AppState& state, std::string account_id,
                                                                Seams seams) {
  // Done before the bulk slot is taken, so a missing account leaves nothing to give back.
  auto account = read_account(state, account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));
  // From here on the slot is held, and each path must reach the `BULK_RUNNING` store below. That
  // is why the outcome is kept in `result` and not returned early.
  if (auto slot = begin_bulk_recall(); !slot) co_return std::unexpected(std::move(slot.error()));
  const std::string run = runtime::uuid_v4();
  // Published before the wait for the gate, so `friend_bulk_cancel` can name this run while it is
  // still queued.
  set_bulk_run_id(run);

  // Only decides whether to show the waiting note; the `acquire` below does the actual waiting.
  if (queue::is_account_busy(state.gate, account_id))
    emit_bulk_progress(state, account_id, kZalo, 0, 0, true, std::string(kQueueNote));
  std::string gate_id = account_id;
  std::string note(kRecallAllHolder);
  queue::GateGuard guard = co_await queue::acquire(state.gate, std::move(gate_id), std::move(note));
  emit_bulk_progress(state, account_id, kZalo, 0, 0, true, std::string(kRecallAllOpening));

  auto result = co_await recall_all_on_page(state, std::move(*account), run, seams);

  // Cleared while the slot is still held. After the slot is free, a new run could set its own id
  // and this line would wipe it.
  set_bulk_run_id({});
  BULK_RUNNING.store(false, std::memory_order_seq_cst);
  const std::optional<std::string> end_note = result ? std::nullopt : std::optional<std::string>(result.error());
  // The page withdraws everything in one call, so there are no steps to count and progress stays
  // at 0 of 0. The false flag ends the run, with the error text as its note if it failed.
  emit_bulk_progress(state, account_id, kZalo, 0, 0, false, end_note);
  emit_changed(state);
  guard.release();
  co_return result;
}

// Returns how many requests the started task will try, not how many were recalled; the outcome
// shows only in the progress events.
Result<std::uint64_t> friend_recall_tool_sent(app::AppState& state, const std::string& account_id, Seams seams) {
  auto account = read_account(state, account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  auto rows = state.with_db([&](db::Connection& c) { return list_requests(c, account_id); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<FriendRequest> sent = sent_requests_only(*rows);
  // Checked before the slot is taken, so an empty list can return without freeing anything.
  if (sent.empty()) return std::unexpected(std::string(kNoToolSent));
  // Taken here and not in the task, so a second start is turned down directly to its caller. The
  // task frees it when it ends.
  if (auto slot = begin_bulk_recall(); !slot) return std::unexpected(std::move(slot.error()));
  // Read before `sent` is moved into the task on the next statement.
  const std::uint64_t n = sent.size();
  runtime::spawn(state.rt.executor(), recall_tool_sent_task(state, std::move(*account), std::move(sent), std::move(seams)),
                 "recall_tool_sent_task");
  return n;
}

// Expects the caller to have taken the bulk slot, and frees it at the end. It outlives the call
// that spawned it, so it owns its account, list and seams; `state` is a reference and must live
// longer than the task.
asio::awaitable<void> recall_tool_sent_task(app::AppState& state, records::Account account,
                                            std::vector<FriendRequest> requests, Seams seams) {
  const std::string account_id = account.id;
  const std::uint64_t total = requests.size();
  std::uint64_t done = 0;
  const bool busy = queue::is_account_busy(state.gate, account_id);
  emit_bulk_progress(state, account_id, kTool, 0, total, true,
                     busy ? std::optional<std::string>(kQueueNote) : std::nullopt);
  std::string gate_id = account_id;
  std::string note(kToolHolder);
  queue::GateGuard guard = co_await queue::acquire(state.gate, std::move(gate_id), std::move(note));
  emit_bulk_progress(state, account_id, kTool, 0, total, true, std::nullopt);

  // The wait consumes its account, while `recall_one` still needs `account` for each request.
  records::Account for_ready = account;
  bridge::StillWanted question = not_stopped();
  auto ready = co_await seams.wait_ready(std::move(for_ready), question);
  std::optional<std::string> end_note;
  if (!ready) {
    // The loop is skipped, so the closing event shows 0 done with this text as its note.
    end_note = std::move(ready.error());
  } else {
    for (const auto& r : requests) {
      // Catches a stop pressed during the previous pause, before another recall begins.
      if (cancel_pressed()) break;
      // Each request is asked again right before its recall: one deleted or
      // moved on since the list was taken is left alone.
      bridge::StillWanted this_one = [r](db::Connection& c) -> std::optional<bridge::Refusal> {
        // The stop comes first, so a cancelled run is refused as cancelled whatever has become of
        // the request.
        if (auto stop = stop_pressed()) return stop;
        return request_changed(c, r, true);
      };
      auto recalled = co_await recall_one(state, account, r, std::move(this_one));
      // A recall that failed with the stop pressed isn't counted. One that succeeded is, and the
      // check at the top of the loop then ends the run.
      if (!recalled && cancel_pressed()) break;
      // Counts requests handled, not successes: with three requests of which the second fails,
      // progress still goes 1, 2, 3.
      ++done;
      emit_bulk_progress(state, account_id, kTool, done, total, true, std::nullopt);
      emit_changed(state);
      co_await state.sleeper.sleep_ms(kToolRecallPauseMs);
    }
  }
  BULK_RUNNING.store(false, std::memory_order_seq_cst);
  // A stopped run closes with `done` below `total`, such as 2 of 5, and no note; only a failed
  // readiness wait sets one.
  emit_bulk_progress(state, account_id, kTool, done, total, false, end_note);
  emit_changed(state);
  guard.release();
}

asio::awaitable<void> friend_bulk_cancel(app::AppState& state, std::string account_id) {
  // Set before the page is told, so the checks on this side see the stop even if the page call
  // below fails; its result is ignored for that reason.
  BULK_CANCEL.store(true, std::memory_order_seq_cst);
  std::string method = "cancelTask";
  // The run this stop is meant for (null when no recall-all runs), so the
  // page keeps it even when it reaches the page before the run does.
  const std::string run = bulk_run_id();
  runtime::json params = run.empty() ? runtime::json(nullptr) : runtime::json{{"runId", run}};
  bridge::For work = bridge::for_account(std::move(account_id));
  (void)co_await bridge::call_page(state, std::move(work), std::move(method), std::move(params),
                                   bridge::kCancelTaskTimeout);
}

// Holds the account's gate but takes no bulk slot and doesn't look at the stop flag, so cancelling
// a bulk recall doesn't end this check.
asio::awaitable<Result<std::uint64_t>> friend_check_accepted(app::AppState& state, std::string account_id,
                                                             Seams seams) {
  auto account = read_account(state, account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));
  std::string gate_id = account_id;
  std::string note(kCheckHolder);
  queue::GateGuard guard = co_await queue::acquire(state.gate, std::move(gate_id), std::move(note));
  bridge::StillWanted question; // the user's own command: the account must still exist
  auto ready = co_await seams.wait_ready(std::move(*account), std::move(question));
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  auto n = co_await check_accepted(state, account_id);
  // Sent whenever the check succeeds, even if it returns 0; a failed check sends nothing and
  // returns its error.
  if (n) emit_changed(state);
  guard.release();
  co_return n;
}

} // namespace friends
