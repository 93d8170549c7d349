// The per-account gate: arrival order, the try-take, records and history.
#include <mutex>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>

#include "../bridge/fixture.hpp"
#include "queue/gate.hpp"
#include "queue/notifier.hpp"

namespace {

using bt::Env;

// Records notifier calls in order.
struct Notes {
  // Guards seen, since the gate may call the notifier from the thread that runs the waiting tasks
  // while the test thread reads the list.
  std::mutex mu;
  std::vector<std::string> seen;
  // The returned function keeps a pointer to this object, so the object must stay in place for as
  // long as the gate can call it.
  queue::GateNotifier fn() {
    return [this](const std::string& id, bool busy, const std::string& note) {
      std::lock_guard l(mu);
      // A release carries an empty note, so its entry ends in a space, as in "a1 free ".
      seen.push_back(id + (busy ? " busy " : " free ") + note);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard l(mu);
    return seen;
  }
};

// A task that takes the gate, reports, then waits for `release` before
// dropping its guard.
asio::awaitable<std::string> hold(queue::AccountGate& gate, std::string id, std::string note,
                                  std::shared_ptr<std::promise<void>> got, std::shared_future<void> release) {
  // The guard lives until the coroutine body is left. Locals are destroyed before the final
  // suspend point, so the gate is free again by the time an awaiter gets the result.
  auto g = co_await queue::acquire(gate, id, note);
  got->set_value();
  // This blocks the thread instead of suspending the task, so hold must not run on the thread that
  // fulfils the promise.
  release.wait();
  co_return note;
}

// Polls snapshots until the account has at least n waiters. An account that is not listed yet
// counts as not there, so this can be called right after a task is started.
bool wait_waiting(queue::AccountGate& gate, const std::string& id, std::size_t n) {
  return support::eventually([&] {
    for (const auto& a : queue::snapshot(gate).accounts)
      if (a.account_id == id && a.waiting.size() >= n) return true;
    return false;
  });
}

TEST(Gate, EmptySnapshotAndBusyTestLeaveNoTrace) {
  Env e;
  EXPECT_EQ(runtime::dump(queue::to_json(queue::snapshot(e.st().gate))), R"({"accounts":[],"history":[]})");
  // Asking about an unknown account must not create an entry for it; the second snapshot checks
  // that.
  EXPECT_FALSE(queue::is_account_busy(e.st().gate, "a1"));
  auto s = queue::snapshot(e.st().gate);
  EXPECT_TRUE(s.accounts.empty());
  EXPECT_TRUE(s.history.empty());
}

// One hold by try_take, then three queued tasks. The test walks the hand-over from "loop" to w0,
// w1 and w2, and checks ids, waiting times, history and notifier calls on the way.
TEST(Gate, WaitersAreServedInArrivalOrderAndTheTryTakeNeverOvertakes) {
  Env e;
  auto& gate = e.st().gate;
  Notes notes;
  queue::set_notifier(gate, notes.fn());

  auto first = queue::try_take(gate, "a1", "loop");
  ASSERT_TRUE(first);
  EXPECT_TRUE(queue::is_account_busy(gate, "a1"));

  std::vector<std::shared_ptr<std::promise<void>>> got;
  std::vector<std::promise<void>> release(3);
  std::vector<std::future<std::string>> done;
  for (int i = 0; i < 3; ++i) {
    got.push_back(std::make_shared<std::promise<void>>());
    done.push_back(e.start(hold(gate, "a1", "w" + std::to_string(i), got.back(), release[i].get_future().share())));
    // Starting the next task only after this one is queued fixes the arrival order, which the
    // scheduler would otherwise decide.
    ASSERT_TRUE(wait_waiting(gate, "a1", i + 1)); // begin waiting one after the other
  }
  auto snap = queue::snapshot(gate);
  ASSERT_EQ(snap.accounts.size(), 1u);
  ASSERT_EQ(snap.accounts[0].waiting.size(), 3u);
  EXPECT_EQ(snap.accounts[0].waiting[0].note, "w0");
  EXPECT_EQ(snap.accounts[0].holder->note, "loop");
  // Ids come from one counter: holder 1, tickets 2..4.
  EXPECT_EQ(snap.accounts[0].holder->id, 1u);
  EXPECT_EQ(snap.accounts[0].waiting[2].id, 4u);

  // Moves the clock while all three wait, so w0 shows 7 seconds waited, while "loop", which never
  // queued, shows 0.
  e.clock.advance_secs(7);
  first->release();
  got[0]->get_future().wait();
  // Released to the first waiter: a try now fails and leaves no record.
  EXPECT_FALSE(queue::try_take(gate, "a1", "loop again"));
  snap = queue::snapshot(gate);
  EXPECT_EQ(snap.accounts[0].holder->note, "w0");
  // Taking the gate draws a new id instead of keeping ticket 2. Ids 1 to 4 are used, so w0 holds
  // with 5.
  EXPECT_EQ(snap.accounts[0].holder->id, 5u);
  EXPECT_EQ(snap.accounts[0].waiting.size(), 2u);

  for (int i = 0; i < 3; ++i) {
    // The future of got[0] was taken above, and get_future may be called only once per promise.
    if (i > 0) got[i]->get_future().wait();
    release[i].set_value();
    EXPECT_EQ(done[i].get(), "w" + std::to_string(i));
  }
  snap = queue::snapshot(gate);
  EXPECT_FALSE(snap.accounts[0].holder);
  EXPECT_TRUE(snap.accounts[0].waiting.empty());
  // History is newest first, so the earliest hold, "loop", is at index 3 and the last, "w2", at 0.
  ASSERT_EQ(snap.history.size(), 4u);
  EXPECT_EQ(snap.history[3].note, "loop");
  EXPECT_EQ(snap.history[3].waited, 0);
  EXPECT_EQ(snap.history[2].note, "w0");
  EXPECT_EQ(snap.history[2].waited, 7);
  EXPECT_EQ(snap.history[0].note, "w2");

  // The page sees the end of one hold before the start of the next.
  EXPECT_EQ(notes.all(), (std::vector<std::string>{"a1 busy loop", "a1 free ", "a1 busy w0", "a1 free ",
                                                    "a1 busy w1", "a1 free ", "a1 busy w2", "a1 free "}));
  EXPECT_FALSE(queue::is_account_busy(gate, "a1"));
}

TEST(Gate, AccountsAreIndependentAndListedInByteOrder) {
  Env e;
  auto& gate = e.st().gate;
  auto b = queue::try_take(gate, "b", "x");
  auto a = queue::try_take(gate, "a", "y");
  auto B = queue::try_take(gate, "B", "z");
  // Taken in the order b, a, B, but listed as B, a, b, since capitals come before small letters in
  // byte order.
  ASSERT_TRUE(a && b && B);
  auto snap = queue::snapshot(gate);
  ASSERT_EQ(snap.accounts.size(), 3u);
  EXPECT_EQ(snap.accounts[0].account_id, "B");
  EXPECT_EQ(snap.accounts[1].account_id, "a");
  EXPECT_EQ(snap.accounts[2].account_id, "b");
}

TEST(Gate, HistoryKeepsTheNewest100NewestFirst) {
  Env e;
  auto& gate = e.st().gate;
  // The guard is dropped at the end of each pass, so 101 holds finish, n0 to n100. With room for
  // 100, only n0 falls out.
  for (int i = 0; i < 101; ++i) {
    auto g = queue::try_take(gate, "a1", "n" + std::to_string(i));
    ASSERT_TRUE(g);
  }
  auto snap = queue::snapshot(gate);
  ASSERT_EQ(snap.history.size(), 100u);
  EXPECT_EQ(snap.history.front().note, "n100");
  EXPECT_EQ(snap.history.back().note, "n1");
  const auto j = queue::to_json(snap);
  // rfind with position 0 tests for a prefix, leaving the time values that follow unchecked.
  EXPECT_EQ(runtime::dump(j["history"][0]).rfind(R"({"accountId":"a1","note":"n100","started":)", 0), 0u);
  EXPECT_EQ(runtime::dump(j["accounts"][0]), R"({"accountId":"a1","holder":null,"waiting":[]})");
}

TEST(Gate, DroppedWaiterLeavesTheQueueAndItsRecord) {
  Env e;
  auto& gate = e.st().gate;
  auto held = queue::try_take(gate, "a1", "holder");
  ASSERT_TRUE(held);
  // A context run by the test itself decides exactly when the waiter may advance.
  asio::io_context io;
  asio::cancellation_signal cancel;
  bool ended = false;
  // The lambda has to outlive the coroutine, whose body reaches the captured gate through it.
  auto task = [&]() -> asio::awaitable<void> { auto g = co_await queue::acquire(gate, "a1", "gone"); };
  asio::co_spawn(io, task(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { ended = true; }));
  io.run_for(std::chrono::milliseconds(20));
  ASSERT_EQ(queue::snapshot(gate).accounts[0].waiting.size(), 1u);
  cancel.emit(asio::cancellation_type::terminal);
  // Clears a stopped state, in which run_for would return at once without handling the
  // cancellation.
  io.restart();
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(queue::snapshot(gate).accounts[0].waiting.empty());
  held->release();
  // If the dropped waiter still had its place, the release would hand the gate to it and the
  // account would stay busy.
  EXPECT_FALSE(queue::is_account_busy(gate, "a1"));
}

TEST(Gate, BusyNotifierDrivesTheOverlay) {
  Env e;
  queue::set_notifier(e.st().gate, queue::busy_notifier(e.st()));
  {
    // The inner scope ends the hold, so both events are there when the payloads are read.
    auto g = queue::try_take(e.st().gate, "a1", "Đang trả lời tự động");
    ASSERT_TRUE(g);
  }
  const auto ev = e.shell.events().payloads("window-busy");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["busy"], true);
  EXPECT_EQ(ev[0]["note"], "Đang trả lời tự động");
  EXPECT_EQ(ev[1]["busy"], false);
  EXPECT_EQ(ev[1]["note"], "");
}

} // namespace
