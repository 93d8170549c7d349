// Bulk recalls and the accepted-check command against a fake page.
#include <thread>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "queue/gate.hpp"
#include "support/async_test.hpp"

namespace {

using frtest::Env;
using support::PageReply;
using namespace std::chrono_literals;

// Payloads come back in the order they were emitted, so tests read the opening event by index and
// the closing one with back().
std::vector<runtime::json> bulk_events(Env& env) { return env.shell.events().payloads("friends-bulk"); }

// Builds the complete payload for account "a1". Tests compare whole objects, so a missing or extra
// key fails as surely as a wrong value. Pass nullptr as the note when the event carries none.
runtime::json progress(const std::string& kind, int done, int total, bool running, runtime::json note) {
  return {{"accountId", "a1"}, {"kind", kind}, {"done", done}, {"total", total}, {"running", running}, {"note", note}};
}

// Drives the 1.5 s pauses of a tool-sent run until it frees the slot.
bool finish_tool_run(Env& env) {
  // This deadline runs on real time, while the run's pauses use the fake sleeper. A run that never
  // ends gives false after 10 s instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto events = bulk_events(env);
    // Both signs are needed: the closing event and the release of the gate are separate steps, and
    // callers check the gate right after this returns.
    if (!events.empty() && events.back()["running"] == false && !queue::is_account_busy(env.state->gate, "a1"))
      return true;
    // Fake time moves only while a sleep is pending, so an advance ends a pause that has begun
    // instead of passing before it starts.
    if (env.sleeper.pending() > 0) env.sleeper.advance_ms(1500);
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The page reports 0 recalled yet says its list is empty afterwards. It is emptyAfter, not the
// count, that turns the account's sent rows into recalled ones.
TEST(RecallAll, EmptyListAfterwardsMarksEverySentRow) {
  Env env;
  env.account("a1");
  auto page = env.page_for("a1");
  page->on("recallAllPending", PageReply::ok({{"recalled", 0}, {"names", runtime::json::array()}, {"emptyAfter", true}}));
  env.put("s1", "sent", env.now() - 50);
  env.put("s2", "sent", env.now() - 40);
  // Two control rows follow: "q" has the right account but is still queued, and "o" is sent but
  // belongs to "a2". Neither may change.
  env.put("q");
  auto other = Env::make("o", "a2");
  other.status = "sent";
  other.sent_at = env.now();
  env.put(other);

  auto r = support::run_sync(env.rt.executor(), friends::friend_recall_all_zalo(*env.state, "a1", env.seams()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (friends::RecallAllResult{0, {}, true}));
  for (const auto* id : {"s1", "s2"}) {
    auto row = env.read(id);
    EXPECT_EQ(row.status, "recalled");
    // On a recalled row the error column holds a note on how it was recalled, here in bulk on
    // Zalo.
    EXPECT_EQ(row.error, std::optional<std::string>("Thu hồi hàng loạt trên Zalo"));
    EXPECT_EQ(row.recalled_at, env.now());
  }
  EXPECT_EQ(env.read("q").status, "queued");
  EXPECT_EQ(env.read("o").status, "sent");
  // Exactly two events: one before the page is asked and one at the end. A null note in the last
  // one means the run ended without an error.
  EXPECT_EQ(bulk_events(env), (std::vector<runtime::json>{
                                  progress("zalo", 0, 0, true, "Đang mở Lời mời kết bạn trong cửa sổ Zalo…"),
                                  progress("zalo", 0, 0, false, nullptr)}));
  // One notification covers the whole run, although two rows changed.
  EXPECT_EQ(env.shell.events().count("friends-changed"), 1u);
  EXPECT_FALSE(friends::BULK_RUNNING.load());
  const auto params = page->calls("recallAllPending")[0].params;
  ASSERT_TRUE(params.is_object());
  // runId is the sole parameter the page gets. A later stop uses it to name this run.
  EXPECT_EQ(params.size(), 1u);
  EXPECT_TRUE(params.at("runId").is_string());
  // Comparing the dumped text also fixes the key order, which a comparison of JSON objects would
  // not.
  EXPECT_EQ(friends::to_json(*r).dump(), R"({"recalled":0,"names":[],"emptyAfter":true})");
}

// With emptyAfter false, the names "A" and "B" are not matched to rows, so s1 stays sent even
// though the page withdrew two requests.
TEST(RecallAll, ListNotEmptyLeavesRowsAndAnErrorEndsTheRun) {
  Env env;
  env.account("a1");
  auto page = env.page_for("a1");
  env.put("s1", "sent", env.now() - 50);
  page->on("recallAllPending", PageReply::ok({{"recalled", 2}, {"names", {"A", "B"}}, {"emptyAfter", false}}));
  auto r = support::run_sync(env.rt.executor(), friends::friend_recall_all_zalo(*env.state, "a1", env.seams()));
  EXPECT_EQ(r.value(), (friends::RecallAllResult{2, {"A", "B"}, false}));
  EXPECT_EQ(env.read("s1").status, "sent");

  // Registering the method again replaces the earlier reply, so the second run in the same Env
  // fails.
  page->on("recallAllPending", PageReply::fail("Đã huỷ"));
  auto cancelled = support::run_sync(env.rt.executor(), friends::friend_recall_all_zalo(*env.state, "a1", env.seams()));
  EXPECT_EQ(cancelled.error(), "Đã huỷ");
  EXPECT_EQ(bulk_events(env).back(), progress("zalo", 0, 0, false, "Đã huỷ"));
  EXPECT_EQ(env.read("s1").status, "sent");
  EXPECT_FALSE(friends::BULK_RUNNING.load());
  // The count adds up over both runs: the failed one notifies as well.
  EXPECT_EQ(env.shell.events().count("friends-changed"), 2u);
}

// Covers the two locks of a bulk recall: the gate of one account, which a run waits for, and the
// process-wide run slot, which refuses a second run at once.
TEST(RecallAll, WaitsBehindABusyPageAndRefusesASecondRun) {
  Env env;
  env.account("a1");
  env.account("a2");
  auto page = env.page_for("a1");
  page->on("recallAllPending", PageReply::ok({{"recalled", 1}, {"names", {"A"}}, {"emptyAfter", true}}));
  // The account stays busy for as long as this holder lives.
  auto holder = queue::try_take(env.state->gate, "a1", "Đang gửi tin nhắn theo lịch");
  ASSERT_TRUE(holder);
  // Started without blocking, because the run cannot finish until the holder is released further
  // down.
  auto f = support::start(env.rt.executor(), friends::friend_recall_all_zalo(*env.state, "a1", env.seams()));
  ASSERT_TRUE(env.shell.events().wait_for("friends-bulk", 1));
  // The waiting event shows that the first run already owns the slot, so the refusals below do not
  // race with its start.
  EXPECT_EQ(bulk_events(env)[0], progress("zalo", 0, 0, true, "Cửa sổ Zalo đang bận, xếp hàng chờ…"));

  // the slot is process-wide
  auto second = support::run_sync(env.rt.executor(), friends::friend_recall_all_zalo(*env.state, "a2", env.seams()));
  EXPECT_EQ(second.error(), "Đang có một lượt thu hồi hàng loạt chạy, chờ xong đã");
  // The check for sent rows comes before the check for the slot: with no sent row the call reports
  // that, and once s1 exists the same call gets as far as the busy slot.
  EXPECT_EQ(friends::friend_recall_tool_sent(*env.state, "a1", env.seams()).error(),
            "Không có lời mời nào do tool gửi đang chờ");
  env.put("s1", "sent", env.now() - 50);
  EXPECT_EQ(friends::friend_recall_tool_sent(*env.state, "a1", env.seams()).error(),
            "Đang có một lượt thu hồi hàng loạt chạy, chờ xong đã");

  // The release has to come before the wait on f, or the run would stay queued until the wait
  // times out.
  holder.reset();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_FALSE(friends::BULK_RUNNING.load());
  // An unknown account is refused with its own error and must leave the slot free, or later bulk
  // runs would be turned away.
  auto missing = support::run_sync(env.rt.executor(), friends::friend_recall_all_zalo(*env.state, "zz", env.seams()));
  EXPECT_EQ(missing.error(), "Không tìm thấy tài khoản");
  EXPECT_FALSE(friends::BULK_RUNNING.load());
}

// "Dừng" pressed while the run waits for the page (its gate, then the ready
// page) ends it with "Đã huỷ" before the page is asked to withdraw anything;
// a stop pressed while the page works names the run, so the page keeps it.
TEST(RecallAll, AStopPressedWhileWaitingIsKept) {
  // A fresh Env for each pass clears the process-wide flags and the recorded page calls, so the
  // counts below belong to one case.
  for (const bool during_readiness : {false, true}) {
    SCOPED_TRACE(during_readiness ? "during the readiness wait" : "while waiting for the gate");
    Env env;
    env.account("a1");
    auto page = env.page_for("a1");
    page->on("cancelTask", PageReply::ok(true));
    page->on("recallAllPending", PageReply::ok({{"recalled", 3}, {"names", {"A", "B", "C"}}, {"emptyAfter", true}}));
    env.put("s1", "sent", env.now() - 50);
    auto holder = queue::try_take(env.state->gate, "a1", "Đang gửi tin nhắn theo lịch");
    ASSERT_TRUE(holder);
    friends::Seams seams = env.seams();
    if (during_readiness) {
      // Cancels from inside the readiness wait, after the gate is taken and before the page is
      // called. It then reports success, so nothing but the remembered stop can end the run. The
      // capture lives in the closure and not in the coroutine frame, so the closure must outlive
      // the coroutine.
      seams.wait_ready = [&env](records::Account, bridge::StillWanted) -> asio::awaitable<std::expected<void, std::string>> {
        co_await friends::friend_bulk_cancel(*env.state, "a1");
        co_return std::expected<void, std::string>{};
      };
    }
    auto f = support::start(env.rt.executor(), friends::friend_recall_all_zalo(*env.state, "a1", seams));
    // Wait until the run has announced itself, so that the stop lands on a waiting run and does
    // not come before it.
    ASSERT_TRUE(env.shell.events().wait_for("friends-bulk", 1));
    if (!during_readiness) support::run_sync(env.rt.executor(), friends::friend_bulk_cancel(*env.state, "a1"));
    holder.reset();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Đã huỷ");
    EXPECT_TRUE(page->calls("recallAllPending").empty()) << "nothing withdrawn";
    EXPECT_EQ(env.read("s1").status, "sent");
    EXPECT_EQ(bulk_events(env).back(), progress("zalo", 0, 0, false, "Đã huỷ"));
    EXPECT_FALSE(friends::BULK_RUNNING.load());
    EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
    // The stop named the run waiting then.
    const auto cancels = page->calls("cancelTask");
    // The run already had an id while it waited, so the stop could name it even though the page
    // had not been given the work.
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_TRUE(cancels[0].params.at("runId").is_string());
  }
}

TEST(RecallAll, StopDuringTheRunNamesItForThePage) {
  Env env;
  env.account("a1");
  auto page = env.page_for("a1");
  page->on("cancelTask", PageReply::ok(true));
  // A page that never answers keeps the run inside its call, which is the state this test needs.
  page->on("recallAllPending", PageReply::silence());
  auto f = support::start(env.rt.executor(), friends::friend_recall_all_zalo(*env.state, "a1", env.seams()));
  // Poll until the page has received the call; a stop sent earlier would test the waiting case
  // instead.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (page->calls("recallAllPending").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(page->calls("recallAllPending").size(), 1u);
  support::run_sync(env.rt.executor(), friends::friend_bulk_cancel(*env.state, "a1"));
  // Equal parameters mean that both calls carry the same runId.
  EXPECT_EQ(page->calls("cancelTask").at(0).params, page->calls("recallAllPending").at(0).params);
  // No run: the stop names none.
  ASSERT_TRUE(env.sleeper.wait_for_pending(1));
  // Moving fake time on by 900000 ms (15 minutes) ends the unanswered call, and with it the run.
  env.sleeper.advance_ms(900000);
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  support::run_sync(env.rt.executor(), friends::friend_bulk_cancel(*env.state, "a1"));
  // Once the run has ended its id is no longer sent, so the parameters are null.
  EXPECT_EQ(page->calls("cancelTask").at(1).params, nullptr);
}

// One run meets a success (s0), a failure (s1) and a cancel that arrives during a success (s2).
// The other seven sent rows must stay untouched.
TEST(ToolSent, RecallsEachSentRequestAndStopsWhenCancelled) {
  Env env;
  env.account("a1");
  auto page = env.page_for("a1");
  // Send times rise from now - 100 for s0 to now - 91 for s9, and the checks below find s0, s1 and
  // s2 handled first.
  for (int i = 0; i < 10; ++i) env.put("s" + std::to_string(i), "sent", env.now() - 100 + i);
  env.put("q");
  int calls = 0;
  page->on("recallFriendRequest", [&](const support::BridgeCall&) {
    // The flag does not interrupt the request in hand: s2 still ends as recalled, and the run
    // stops before s3.
    if (++calls == 3) friends::BULK_CANCEL.store(true); // the cancel arrives during the third
    return calls == 2 ? PageReply::fail("lỗi") : PageReply::ok({{"recalled", true}});
  });

  auto n = friends::friend_recall_tool_sent(*env.state, "a1", env.seams());
  // The command returns the number of sent rows it will work through, before the work is done. The
  // queued row is not counted, and the cancel does not lower the 10.
  ASSERT_EQ(n, friends::Result<std::uint64_t>(10u));
  ASSERT_TRUE(finish_tool_run(env));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(env.read("s0").status, "recalled");
  EXPECT_EQ(env.read("s1").status, "sent"); // a failed recall does not stop the run
  EXPECT_EQ(env.read("s1").error, std::optional<std::string>("thu hồi: lỗi"));
  EXPECT_EQ(env.read("s2").status, "recalled");
  EXPECT_EQ(env.read("s3").status, "sent");
  auto events = bulk_events(env);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], progress("tool", 0, 10, true, nullptr));
  EXPECT_EQ(events[1], progress("tool", 0, 10, true, nullptr));
  // done counts the requests handled, not the successes: two recalled and one failed make 3.
  EXPECT_EQ(events[4], progress("tool", 3, 10, true, nullptr));
  EXPECT_EQ(events[5], progress("tool", 3, 10, false, nullptr));
  // One more than the three requests handled.
  EXPECT_EQ(env.shell.events().count("friends-changed"), 4u);
  const auto pauses = env.sleeper.requested();
  // A pause follows each handled request, including the failed one and the one during which the
  // cancel came.
  EXPECT_EQ(pauses, (std::vector<std::uint64_t>{1500, 1500, 1500}));
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
}

// The command has already returned its count when readiness fails, so the error can reach the UI
// only as the note of the closing event.
TEST(ToolSent, PageNotReadyEndsWithItsErrorAndFreesTheSlot) {
  Env env;
  env.account("a1");
  env.page_for("a1");
  env.put("s1", "sent", env.now() - 10);
  env.ready_result = std::unexpected(std::string("chưa đăng nhập"));
  ASSERT_EQ(friends::friend_recall_tool_sent(*env.state, "a1", env.seams()), friends::Result<std::uint64_t>(1u));
  ASSERT_TRUE(finish_tool_run(env));
  EXPECT_EQ(bulk_events(env).back(), progress("tool", 0, 1, false, "chưa đăng nhập"));
  EXPECT_FALSE(friends::BULK_RUNNING.load());
  EXPECT_EQ(env.read("s1").status, "sent");
}

TEST(BulkCancel, SetsTheFlagAndAsksThePage) {
  Env env;
  env.account("a1");
  auto page = env.page_for("a1");
  page->on("cancelTask", PageReply::ok(true));
  support::run_sync(env.rt.executor(), friends::friend_bulk_cancel(*env.state, "a1"));
  // The flag is set even though no run is going on, and it stays set until something clears it, as
  // the Env constructor does.
  EXPECT_TRUE(friends::BULK_CANCEL.load());
  EXPECT_EQ(page->calls("cancelTask").size(), 1u);
  // no view at all: still no error
  support::run_sync(env.rt.executor(), friends::friend_bulk_cancel(*env.state, "zz"));
}

// With no friend ids from the page nothing can be accepted, yet the UI is still notified once.
TEST(CheckAcceptedCommand, EmitsAlsoForZeroAndHoldsTheGate) {
  Env env;
  env.account("a1");
  auto page = env.page_for("a1");
  page->on("friendIds", PageReply::ok(runtime::json::array()));
  auto n = support::run_sync(env.rt.executor(), friends::friend_check_accepted(*env.state, "a1", env.seams()));
  EXPECT_EQ(n, friends::Result<std::uint64_t>(0u));
  EXPECT_EQ(env.shell.events().count("friends-changed"), 1u);
  // The gate is free again by now, so its history is what proves the check held it, and under
  // which note.
  EXPECT_EQ(queue::snapshot(env.state->gate).history.front().note, "Đang kiểm tra ai đã chấp nhận kết bạn");
  EXPECT_EQ(support::run_sync(env.rt.executor(), friends::friend_check_accepted(*env.state, "zz", env.seams())).error(),
            "Không tìm thấy tài khoản");
  env.ready_result = std::unexpected(std::string("chưa sẵn sàng"));
  EXPECT_EQ(support::run_sync(env.rt.executor(), friends::friend_check_accepted(*env.state, "a1", env.seams())).error(),
            "chưa sẵn sàng");
  // A failed readiness wait must give the gate back, or the account would stay busy.
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
}

} // namespace
