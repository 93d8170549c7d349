/*
 * Checks coroutine tools built on asio: clamped arithmetic, a first-come mutex, a flag, a one-shot
 * reply slot, task spawning, executor hops and a lock-guarded value. A typical case starts a
 * coroutine on a Runtime, waits until it is visibly parked as a queued waiter or a pending sleep,
 * and only then acts from the test thread; acting sooner would test another path. FakeSleeper lets
 * a timeout pass only when the test advances it, so those cases do not depend on machine speed.
 * Two cases drive an io_context by hand to fix the order of wake-ups.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/io_context.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "runtime/async.hpp"
#include "runtime/guarded.hpp"
#include "runtime/log.hpp"
#include "support/async_test.hpp"
#include "support/fake_clock.hpp"

using namespace std::chrono_literals;
using runtime::AsyncMutex;
using runtime::ReplySlot;
using support::eventually;
using support::run_sync;
using support::start;

namespace {

// As milliseconds this exceeds what the signed clock types can hold, so deadlines must clamp it
// rather than convert it.
constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

// Takes the mutex, notes its turn and holds on a little, for a varying time, so
// the next waiter's wake-up lands on another worker while this one still runs.
asio::awaitable<void> take_turn(AsyncMutex& m, std::mutex& mu, std::vector<int>& order, int i,
                                int pause_us) {
  // The guard lives until the coroutine body ends, so the turn is noted before the next waiter
  // gets the mutex. m, mu and order are references and must outlive the coroutine.
  auto g = co_await m.lock();
  std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  std::lock_guard lock(mu);
  order.push_back(i);
}

// True when the lock was taken before the sleep ended.
asio::awaitable<bool> lock_or_sleep(AsyncMutex& m, runtime::Sleeper& sleeper, std::uint64_t ms) {
  using namespace asio::experimental::awaitable_operators;
  // The operator cancels the loser and waits for it to finish before returning, so a losing lock()
  // has already left the queue. A winning guard sits in r and is released when this coroutine
  // ends.
  auto r = co_await (m.lock() || sleeper.sleep_ms(ms));
  co_return r.index() == 0;
}

// Where the coroutine ran the function, and whether it came back home.
asio::awaitable<std::pair<bool, bool>> hop_to(asio::any_io_executor other) {
  const bool there = co_await runtime::run_on(other, [other] {
    return other.target<asio::thread_pool::executor_type>()->running_in_this_thread();
  });
  auto here = co_await asio::this_coro::executor;
  co_return std::pair{there, here.target<asio::thread_pool::executor_type>()->running_in_this_thread()};
}

} // namespace

// ---- saturating arithmetic

TEST(Saturating, SignedAndUnsignedEdges) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kUMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::int64_t got, want;
  };
  // The edges sit just past the range. 0 - kMin is 2^63, one more than kMax, so it clamps. kMax /
  // 2 + 1 is 2^62 and doubles to 2^63, which clamps too. kMax + kMin is -1 and must not be
  // clamped.
  const Case cases[] = {
      {"add in range", runtime::sat_add(2, 3), 5},
      {"add over", runtime::sat_add(kMax, 1), kMax},
      {"add under", runtime::sat_add(kMin, -1), kMin},
      {"add max+min", runtime::sat_add(kMax, kMin), -1},
      {"sub over", runtime::sat_sub(kMax, -1), kMax},
      {"sub under", runtime::sat_sub(kMin, 1), kMin},
      {"sub of min", runtime::sat_sub(0, kMin), kMax},
      {"mul in range", runtime::sat_mul(-4, 5), -20},
      {"mul over", runtime::sat_mul(kMax / 2 + 1, 2), kMax},
      {"mul neg*neg over", runtime::sat_mul(kMin, -1), kMax},
      {"mul under", runtime::sat_mul(kMin / 2 - 1, 2), kMin},
      {"mul pos*neg under", runtime::sat_mul(kMax, -2), kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(runtime::sat_add_u(kUMax - 1, 1), kUMax);
  EXPECT_EQ(runtime::sat_add_u(kUMax, kUMax), kUMax);
  EXPECT_EQ(runtime::sat_mul_u(kUMax / 2 + 1, 2), kUMax);
  // 2^32 times 2^31 is 2^63, which fits in 64 unsigned bits and must stay exact, unlike the 2^64
  // above.
  EXPECT_EQ(runtime::sat_mul_u(1ull << 32, 1ull << 31), 1ull << 63);
}

// ---- FIFO async mutex

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
  runtime::Runtime rt(4);
  std::mt19937 jitter(12345);
  for (int round = 0; round < 30; ++round) {
    AsyncMutex m;
    auto first = m.try_lock();
    ASSERT_TRUE(first);
    std::mutex order_mu;
    std::vector<int> order;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 3; ++i) {
      const int pause_us = static_cast<int>(jitter() % 200);
      done.push_back(start(rt.executor(), take_turn(m, order_mu, order, i, pause_us)));
      // Each waiter must be queued before the next starts; with four workers the arrival order
      // would otherwise be open and 0, 1, 2 could not be expected.
      ASSERT_TRUE(eventually([&] { return m.waiters() == static_cast<std::size_t>(i + 1); }));
    }
    first->release();
    for (auto& f : done) ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2})) << "round " << round;
    EXPECT_FALSE(m.is_locked());
  }
}

TEST(AsyncMutex, TryLockNeverOvertakesAQueuedWaiter) {
  runtime::Runtime rt(2);
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(m.try_lock()) << "held";

  auto waiter = start(rt.executor(), m.lock());
  ASSERT_TRUE(eventually([&] { return m.waiters() == 1; }));
  held->release();
  // The release handed the mutex to the waiter before it even resumed.
  EXPECT_TRUE(m.is_locked());
  // Ownership goes straight to the queued waiter, leaving no free moment in which a newcomer could
  // slip in.
  EXPECT_FALSE(m.try_lock()) << "released with a waiter queued";

  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  // The guard moves out of the coroutine to the test thread, so release is not tied to the thread
  // that locked.
  AsyncMutex::Guard g = waiter.get();
  EXPECT_TRUE(g);
  EXPECT_FALSE(m.try_lock()) << "held by the former waiter";
  g.release();
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, GuardsMoveAndReleaseOnce) {
  AsyncMutex m;
  auto a = m.try_lock();
  ASSERT_TRUE(a);
  // The optional still has a value after this move, but the guard inside is empty, which is what
  // the next check reads.
  AsyncMutex::Guard moved = std::move(*a);
  EXPECT_FALSE(*a);
  a.reset(); // the moved-from guard releases nothing
  EXPECT_TRUE(m.is_locked());

  AsyncMutex other;
  AsyncMutex::Guard second = *other.try_lock();
  second = std::move(moved); // releases `other`, takes over `m`
  EXPECT_FALSE(other.is_locked());
  EXPECT_TRUE(m.is_locked());
  {
    AsyncMutex::Guard last = std::move(second);
  }
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, AWaiterCancelledWhileQueuedLeavesAndTheLockIsNotLost) {
  runtime::Runtime rt(2);
  support::FakeClock clock;
  support::FakeSleeper sleeper(clock);
  AsyncMutex m;
  auto held = m.try_lock();

  auto raced = start(rt.executor(), lock_or_sleep(m, sleeper, 100));
  // Both sides of the race must be parked before time moves, or the lock side might never have
  // queued and the test would prove nothing.
  ASSERT_TRUE(sleeper.wait_for_pending(1));
  ASSERT_TRUE(eventually([&] { return m.waiters() == 1; }));
  sleeper.advance_ms(100);
  ASSERT_EQ(raced.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(raced.get()) << "the sleep should have won";
  EXPECT_EQ(m.waiters(), 0u);

  held->release();
  EXPECT_FALSE(m.is_locked()) << "release must skip the cancelled waiter";
  // A stale queue entry would have received the mutex at the release, and this lock would then
  // wait for ever.
  auto again = run_sync(rt.executor(), m.lock());
  EXPECT_TRUE(again);
}

// ---- awaitable flag

TEST(AsyncFlag, SettingWakesEveryWaiterAndNothingElseDoes) {
  runtime::Runtime rt(2);
  runtime::AsyncFlag flag;
  auto a = start(rt.executor(), flag.until_set());
  auto b = start(rt.executor(), flag.until_set());
  flag.store(false);
  // Storing false in a clear flag must not count as a change. Only real time can show that nothing
  // happens, so the wait is kept short.
  EXPECT_EQ(a.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(flag.exchange(true));
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(flag.load());
  // a wait that begins on a set flag ends at once; clearing starts over
  run_sync(rt.executor(), flag.until_set());
  flag.store(false);
  auto c = start(rt.executor(), flag.until_set());
  EXPECT_EQ(c.wait_for(50ms), std::future_status::timeout);
  flag.store(true);
  EXPECT_EQ(c.wait_for(5s), std::future_status::ready);
}

// A step that sleeps `ms` on the fake clock and then gives 7.
static asio::awaitable<int> seven_after(runtime::Sleeper& sleeper, std::uint64_t ms) {
  co_await sleeper.sleep_ms(ms);
  co_return 7;
}

TEST(UnlessSet, TheStepEndsOrIsAbandonedWhereItWaits) {
  runtime::Runtime rt(2);
  support::FakeClock clock;
  support::FakeSleeper sleeper(clock);
  runtime::AsyncFlag flag;

  // the step ends first: its value
  auto done = start(rt.executor(), runtime::unless_set(seven_after(sleeper, 100), flag));
  ASSERT_TRUE(sleeper.wait_for_pending(1));
  sleeper.advance_ms(100);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), std::optional<int>(7));

  // the flag is set while the step waits: none, and the step's sleep is gone
  auto stopped = start(rt.executor(), runtime::unless_set(seven_after(sleeper, 60000), flag));
  ASSERT_TRUE(sleeper.wait_for_pending(1));
  flag.store(true);
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return sleeper.pending() == 0; }));

  // the flag was set before: the step is not even begun
  const auto asked = sleeper.requested().size();
  EXPECT_EQ(run_sync(rt.executor(), runtime::unless_set(seven_after(sleeper, 5), flag)), std::nullopt);
  // requested() keeps sleeps after they end, so an unchanged count shows that the step's body
  // never ran.
  EXPECT_EQ(sleeper.requested().size(), asked);
}

TEST(UnlessSet, AMutexWaiterThatGivesUpNeitherBlocksNorOvertakes) {
  runtime::Runtime rt(2);
  AsyncMutex m;
  runtime::AsyncFlag give_up;
  std::mutex mu;
  std::vector<int> order;
  auto held = m.try_lock();
  // The quitter queues ahead of the second waiter, so its leaving is tested at the head of the
  // queue. The result is an optional guard, empty if it gave up.
  auto quitter = start(rt.executor(), runtime::unless_set(m.lock(), give_up));
  ASSERT_TRUE(eventually([&] { return m.waiters() == 1; }));
  auto next = start(rt.executor(), take_turn(m, mu, order, 2, 0));
  ASSERT_TRUE(eventually([&] { return m.waiters() == 2; }));
  give_up.store(true);
  ASSERT_EQ(quitter.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(quitter.get().has_value());
  EXPECT_EQ(m.waiters(), 1u);
  EXPECT_EQ(next.wait_for(20ms), std::future_status::timeout) << "the holder still holds it";
  held->release();
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(order, std::vector<int>{2});
  EXPECT_TRUE(eventually([&] { return !m.is_locked(); }));
}

// ---- reply slot

TEST(ReplySlot, AReplySentBeforeTheWaitIsKept) {
  runtime::Runtime rt(2);
  support::FakeClock clock;
  support::FakeSleeper sleeper(clock);
  ReplySlot<std::string> slot;
  EXPECT_TRUE(slot.send("early"));
  EXPECT_TRUE(slot.has_value());
  // Even a zero timeout does not lose it.
  EXPECT_EQ(run_sync(rt.executor(), slot.wait(sleeper, 0)), "early");
}

TEST(ReplySlot, AReplyDuringTheWaitEndsItBeforeTheDeadline) {
  runtime::Runtime rt(2);
  support::FakeClock clock;
  support::FakeSleeper sleeper(clock);
  ReplySlot<int> slot;
  auto waiting = start(rt.executor(), slot.wait(sleeper, 3000));
  // The pending sleep is the sign that the wait has begun; without it the send could come first
  // and repeat the previous test.
  ASSERT_TRUE(sleeper.wait_for_pending(1));
  EXPECT_TRUE(slot.send(7));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::optional<int>(7));
  EXPECT_EQ(sleeper.requested(), std::vector<std::uint64_t>{3000});
  EXPECT_TRUE(eventually([&] { return sleeper.pending() == 0; })) << "the deadline sleep is cancelled";
  EXPECT_FALSE(slot.send(8)) << "first send wins";
}

TEST(ReplySlot, TheDeadlineEndsTheWaitAndALateReplyReachesNobody) {
  runtime::Runtime rt(2);
  support::FakeClock clock;
  support::FakeSleeper sleeper(clock);
  ReplySlot<int> slot;
  auto waiting = start(rt.executor(), slot.wait(sleeper, 3000));
  ASSERT_TRUE(sleeper.wait_for_pending(1));
  sleeper.advance_ms(2999);
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  sleeper.advance_ms(1);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
  // A timeout does not close the slot. send fails below because the waiter left, which is a
  // separate reason from closing.
  EXPECT_FALSE(slot.closed());
  EXPECT_FALSE(slot.send(1)) << "the waiter is gone";
}

TEST(ReplySlot, AReplyPresentWhenTheDeadlineFiresWins) {
  // One thread, run by hand, so both wake-ups are queued before either runs:
  // the deadline's first.
  asio::io_context io;
  support::FakeClock clock;
  support::FakeSleeper sleeper(clock);
  ReplySlot<int> slot;
  auto waiting = start(io.get_executor(), slot.wait(sleeper, 1000));
  io.poll();
  ASSERT_EQ(sleeper.pending(), 1u);
  sleeper.advance_ms(1000);
  // The waiter has not run since the deadline fired, so send reports true. The wait must then
  // really deliver: returning nothing would lose a reply whose sender was told it arrived.
  EXPECT_TRUE(slot.send(42));
  io.poll();
  ASSERT_EQ(waiting.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::optional<int>(42));
}

TEST(ReplySlot, AnEndlessTimeoutNeitherOverflowsNorFiresAtOnce) {
  runtime::Runtime rt(2);
  {
    ReplySlot<int> slot;
    auto waiting = start(rt.executor(), slot.wait(runtime::real_sleeper(), kForever));
    // A deadline that overflowed could lie in the past and end this wait at once.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(slot.send(5));
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::optional<int>(5));
  }
  {
    support::FakeClock clock;
    support::FakeSleeper sleeper(clock);
    ReplySlot<int> slot;
    auto waiting = start(rt.executor(), slot.wait(sleeper, kForever));
    ASSERT_TRUE(sleeper.wait_for_pending(1));
    // Half the signed 64-bit maximum in milliseconds is a huge jump but still short of the
    // timeout, even one clamped to that maximum.
    sleeper.advance_ms(std::numeric_limits<std::int64_t>::max() / 2);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    slot.close();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::nullopt);
  }
  const auto now = std::chrono::steady_clock::now();
  // Adding kForever directly would overflow the clock's signed count, so the deadline clamps to
  // the latest time point.
  EXPECT_EQ(runtime::steady_deadline(now, kForever), std::chrono::steady_clock::time_point::max());
  EXPECT_EQ(runtime::steady_deadline(now, 1500), now + 1500ms);
}

TEST(ReplySlot, ARealDeadlineEndsTheWait) {
  runtime::Runtime rt(2);
  ReplySlot<int> slot;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run_sync(rt.executor(), slot.wait(runtime::real_sleeper(), 30)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
}

TEST(ReplySlot, ClosingWakesTheWaiterWithoutAReply) {
  runtime::Runtime rt(2);
  support::FakeClock clock;
  support::FakeSleeper sleeper(clock);
  ReplySlot<int> slot;
  auto waiting = start(rt.executor(), slot.wait(sleeper, 60000));
  ASSERT_TRUE(sleeper.wait_for_pending(1));
  slot.close();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  // The clock is never advanced, so the empty result comes from close and not from the deadline.
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_TRUE(slot.closed());
  EXPECT_FALSE(slot.send(1));
}

TEST(ReplySlot, ASendAfterTheWaitingTaskWasCancelledReportsFalse) {
  asio::io_context io;
  support::FakeClock clock;
  support::FakeSleeper sleeper(clock);
  ReplySlot<int> slot;
  asio::cancellation_signal stop;
  asio::co_spawn(io, slot.wait(sleeper, 60000), asio::bind_cancellation_slot(stop.slot(), asio::detached));
  io.poll();
  ASSERT_EQ(sleeper.pending(), 1u);
  stop.emit(asio::cancellation_type::terminal);
  // This second poll lets the cancelled coroutine unwind, which drops its sleep and leaves the
  // slot with no receiver.
  io.poll();
  EXPECT_EQ(sleeper.pending(), 0u);
  EXPECT_FALSE(slot.send(1));
}

// ---- spawn and run_on

TEST(Spawn, AnEscapingExceptionIsLoggedAndTheRuntimeGoesOn) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%n %l %v");
  auto logger = runtime::log::get("runtime");
  logger->sinks().push_back(sink);

  runtime::Runtime rt(2);
  runtime::spawn(rt.executor(), []() -> asio::awaitable<void> {
    // The co_return after the throw is never reached but makes the lambda a coroutine. Without it
    // the exception would leave the call itself, before spawn was entered.
    throw std::runtime_error("boom");
    co_return;
  }(), "exploding");
  EXPECT_TRUE(eventually([&] {
    sink->flush();
    return out.str().find("quorvane_lib::runtime error task exploding failed: boom") != std::string::npos;
  })) << out.str();
  EXPECT_EQ(run_sync(rt.executor(), []() -> asio::awaitable<int> { co_return 3; }()), 3);
  // The logger outlives this test while the sink writes to the local stream, so the sink must be
  // taken off. pop_back relies on it still being the last one.
  logger->sinks().pop_back();
}

TEST(RunOn, RunsOnTheOtherExecutorAndComesBack) {
  runtime::Runtime rt(2, 1);
  auto blocking = rt.blocking_executor();
  auto result = run_sync(rt.executor(), hop_to(blocking));
  EXPECT_TRUE(result.first);
  EXPECT_TRUE(result.second);

  bool ran = false;
  run_sync(rt.executor(), runtime::run_on(blocking, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  // An exception thrown on the other executor travels back through the awaiting coroutine to the
  // caller.
  EXPECT_THROW(run_sync(rt.executor(), runtime::run_on(blocking, []() -> int { throw std::logic_error("x"); })),
               std::logic_error);
}

TEST(RunOn, CallableOwningResourcesIsDestroyedOnce) {
  runtime::Runtime rt(2, 1);
  // The long strings live on the heap and the closure owns copies of them, so destroying it twice
  // would free the same memory twice.
  std::vector<std::string> paths{"a.png", std::string(100, 'b'), std::string(200, 'c')};
  auto counted = std::make_shared<int>(0);
  for (int i = 0; i < 50; ++i) {
    auto n = run_sync(rt.executor(), runtime::run_on(rt.blocking_executor(), [paths, counted] {
                        return paths.size() + static_cast<std::size_t>(counted.use_count() > 0);
                      }));
    EXPECT_EQ(n, 4u);
  }
  // Only the local pointer is left; a closure that was never destroyed would keep the count
  // higher.
  EXPECT_EQ(counted.use_count(), 1);
}

TEST(Runtime, DefaultsToAtLeastTwoWorkers) {
  runtime::Runtime rt;
  EXPECT_GE(rt.workers(), 2u);
}

// ---- guarded value

template <class G, class F>
concept can_with = requires(G& g, F f) { g.with(f); };

TEST(Guarded, WithRunsTheCallableUnderTheLock) {
  runtime::Guarded<std::vector<int>> v;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) v.with([](std::vector<int>& x) { x.push_back(1); });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(v.with([](std::vector<int>& x) { return x.size(); }), 4000u);

  // A coroutine could suspend and return while still holding the reference, and with would then
  // have dropped its lock. Such callables are therefore refused at compile time.
  auto coroutine = [](int&) -> asio::awaitable<void> { co_return; };
  auto plain = [](int& x) { return x; };
  // Tested through a concept, so the refusal must be a constraint on with; an error inside its
  // body would break the build here.
  static_assert(!can_with<runtime::Guarded<int>, decltype(coroutine)>);
  static_assert(can_with<runtime::Guarded<int>, decltype(plain)>);
}
