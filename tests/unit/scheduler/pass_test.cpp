// One scheduler pass with a recording spawner: which jobs start, which
// accounts are left alone, the event and the keep-awake decision.
#include <gtest/gtest.h>

#include "db/sqlite.hpp"
#include "fixture.hpp"
#include "desktop/desktop.hpp"
#include "queue/gate.hpp"
#include "support/async_test.hpp"

#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

namespace {

using schedtest::Env;
using schedtest::RecordingPass;

// Looks for any trace of the account in the gate. A hold taken and given back within a pass leaves
// no holder, so the history is searched as well as the current holders.
bool gate_touched(app::AppState& s, const std::string& account_id) {
  auto snap = queue::snapshot(s.gate);
  for (const auto& h : snap.history)
    if (h.account_id == account_id) return true;
  for (const auto& a : snap.accounts)
    if (a.account_id == account_id && a.holder) return true;
  return false;
}

TEST(Pass, TwoAccountsStartTogetherWithOneEvent) {
  Env env;
  env.account("a1");
  env.account("a2");
  env.job("j1", "a1", env.now());  // due this very second
  env.job("j2", "a2", env.now() - 50);
  // One second past the clock is not due, whereas j1, due at exactly this second, is.
  env.job("later", "a2", env.now() + 1);
  RecordingPass rec;
  auto report = scheduler::run_pass(rec.seams(*env.state));
  EXPECT_EQ(report.started, 2u);
  EXPECT_EQ(rec.ids(), (std::vector<std::string>{"j2", "j1"})); // pick order: oldest first
  EXPECT_EQ(rec.events, (std::vector<std::string>{"jobs-changed"}));
  EXPECT_EQ(env.read("j1").status, "running");
  EXPECT_EQ(env.read("j2").status, "running");
  EXPECT_EQ(env.read("later").status, "pending");
  // Both accounts stay busy because the recorder still owns the guards handed over with the jobs.
  EXPECT_TRUE(queue::is_account_busy(env.state->gate, "a1"));
  EXPECT_TRUE(queue::is_account_busy(env.state->gate, "a2"));
  // The job passed to the spawner already carries the new status, matching the row in the
  // database.
  EXPECT_EQ(rec.started[0].job.status, "running");
}

// An account whose page is not ready keeps its jobs, untouched, until its
// hold ends (the page reports itself logged in, or the pause is over).
TEST(Pass, AnAccountWaitingForItsPageIsLeftAlone) {
  Env env;
  env.account("a1");
  env.account("a2");
  env.job("j1", "a1", env.now() - 50);
  env.job("j2", "a2", env.now());
  // The hold would last another 180 seconds. The clock is not moved in this test, so only the
  // resume call further down can end it.
  env.state->page_holds.hold("a1", 0, env.now() + 180);
  RecordingPass rec;
  auto seams = rec.seams(*env.state);
  // The recorder's seams leave this pointer alone; without setting it the pass would not be told
  // of the hold.
  seams.page_holds = &env.state->page_holds;
  EXPECT_EQ(scheduler::run_pass(seams).started, 1u);
  EXPECT_EQ(rec.ids(), std::vector<std::string>{"j2"});
  EXPECT_EQ(env.read("j1").status, "pending");
  EXPECT_FALSE(gate_touched(*env.state, "a1"));

  env.state->page_holds.resume("a1");
  EXPECT_EQ(scheduler::run_pass(seams).started, 1u);
  // The recorder collects across passes, so j2 from the first one is still at the front.
  EXPECT_EQ(rec.ids(), (std::vector<std::string>{"j2", "j1"}));
}

TEST(Pass, OneJobPerAccountAndNoneWhileItsSendRuns) {
  Env env;
  env.account("a1");
  // The run times go from 100 to 91 seconds ago, which makes j0 the oldest and the one to start.
  for (int i = 0; i < 10; ++i) env.job("j" + std::to_string(i), "a1", env.now() - 100 + i);
  RecordingPass rec;
  scheduler::run_pass(rec.seams(*env.state));
  ASSERT_EQ(rec.ids(), (std::vector<std::string>{"j0"}));

  // The first send still holds the gate: nothing starts, nothing is emitted.
  RecordingPass second;
  EXPECT_EQ(scheduler::run_pass(second.seams(*env.state)).started, 0u);
  EXPECT_TRUE(second.events.empty());
  EXPECT_EQ(env.read("j1").status, "pending");

  rec.started.clear(); // the send ends: its hold is dropped
  RecordingPass third;
  scheduler::run_pass(third.seams(*env.state));
  EXPECT_EQ(third.ids(), (std::vector<std::string>{"j1"}));
}

TEST(Pass, BusyAccountKeepsItsJobsAndGetsNoOtherThisPass) {
  Env env;
  env.account("a1");
  env.job("old", "a1", env.now() - 20);
  env.job("newer", "a1", env.now() - 10);
  // This hold belongs to other work on the account, not to a job, and the pass must respect it all
  // the same. Skipping "old" must not let "newer" through in its place.
  auto other = queue::try_take(env.state->gate, "a1", "Đang đồng bộ danh bạ từ Zalo");
  ASSERT_TRUE(other);
  RecordingPass rec;
  EXPECT_EQ(scheduler::run_pass(rec.seams(*env.state)).started, 0u);
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(env.read("old").status, "pending");
  EXPECT_EQ(env.read("newer").status, "pending");
  // Dropping the guard frees the account, and the next pass starts with the older job again.
  other.reset();
  scheduler::run_pass(rec.seams(*env.state));
  EXPECT_EQ(rec.ids(), (std::vector<std::string>{"old"}));
}

struct HeldCase {
  // Also used as the end of the generated test name, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  std::vector<std::pair<std::string, std::string>> settings;
  int done_today; // jobs already sent today
};

class HeldBack : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldBack, TakesNoGateAndLeavesJobsPending) {
  const auto& c = GetParam();
  Env env;
  env.account("a1");
  for (const auto& [k, v] : c.settings) env.setting("a1", k, v);
  for (int i = 0; i < c.done_today; ++i) {
    // An hour before the clock is 09:00 on the same day at UTC+7, so these sends count towards
    // today's cap. With a cap of 2 and two sends, nothing is left for the due job.
    auto j = Env::make_job("sent" + std::to_string(i), "a1", env.now() - 3600);
    j.status = "done";
    j.sent_at = env.now() - 3600;
    env.job(j);
  }
  env.job("due", "a1", env.now() - 5);
  RecordingPass rec;
  EXPECT_EQ(scheduler::run_pass(rec.seams(*env.state)).started, 0u);
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(env.read("due").status, "pending");
  // Stricter than checking that nothing started: a held-back account must be left out before its
  // gate is taken, not taken and then released.
  EXPECT_FALSE(gate_touched(*env.state, "a1"));
  env.state->with_db([&](db::Connection& conn) {
    auto accounts = db::list_accounts(conn);
    ASSERT_TRUE(accounts);
    // The same accounts must be reported when the question is asked directly, so the pass and this
    // function have to agree.
    EXPECT_EQ(scheduler::accounts_held_back(conn, *accounts, env.now()), std::vector<std::string>{"a1"});
  });
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeldBack,
    ::testing::Values(HeldCase{"paused", {{"scheduler_paused", "1"}}, 0},
                      // 10:00 at UTC+7 inside a 09:00-11:00 window
                      HeldCase{"quiet", {{"quiet_enabled", "1"}, {"quiet_from", "09:00"}, {"quiet_to", "11:00"}}, 0},
                      HeldCase{"capped", {{"daily_cap", "2"}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pass, PhoneCappedAccountStillSendsItsOtherJobs) {
  Env env;
  env.account("a1");
  // The finished job below has a phone number and uses up this cap of one for today.
  env.setting("a1", "phone_daily_cap", "1");
  auto sent = Env::make_job("sent", "a1", env.now() - 3600);
  sent.status = "done";
  sent.sent_at = env.now() - 3600;
  sent.phone = "0912345678";
  env.job(sent);
  // This job is 20 seconds older than "by-name", so the pass has to step over it and not give up
  // on the account.
  auto by_phone = Env::make_job("by-phone", "a1", env.now() - 30);
  by_phone.phone = "0987654321";
  env.job(by_phone);
  env.job("by-name", "a1", env.now() - 10);

  RecordingPass rec;
  scheduler::run_pass(rec.seams(*env.state));
  EXPECT_EQ(rec.ids(), (std::vector<std::string>{"by-name"}));
  EXPECT_EQ(env.read("by-phone").status, "pending");
  env.state->with_db([&](db::Connection& conn) {
    auto accounts = db::list_accounts(conn);
    ASSERT_TRUE(accounts);
    // The account is flagged because one kind of job is blocked, yet it is not held back, since
    // its other jobs can still go out.
    EXPECT_EQ(scheduler::accounts_flagged(conn, *accounts, env.now()), std::vector<std::string>{"a1"});
    EXPECT_TRUE(scheduler::accounts_held_back(conn, *accounts, env.now()).empty());
  });
}

TEST(Pass, PausedAccountWithManyOverdueJobsDoesNotDelayAnother) {
  Env env;
  env.account("busy");
  env.account("free");
  env.setting("busy", "scheduler_paused", "1");
  env.state->with_db([&](db::Connection& c) {
    // One transaction covers all 60'000 inserts; committing each one separately would make the
    // setup far slower.
    db::Tx tx(c);
    // Even the newest of these is due 30'001 seconds ago, so all of them sort ahead of "mine". A
    // pass that fetched a limited number of the oldest jobs and then dropped the paused ones could
    // miss it.
    for (int i = 0; i < 60'000; ++i) ASSERT_TRUE(db::insert_job(c, Env::make_job("p" + std::to_string(i), "busy", env.now() - 90'000 + i)));
    tx.commit();
  });
  env.job("mine", "free", env.now() - 1);
  RecordingPass rec;
  scheduler::run_pass(rec.seams(*env.state));
  EXPECT_EQ(rec.ids(), (std::vector<std::string>{"mine"}));
}

TEST(Pass, KeepAwakeLooksTenMinutesAheadPastHeldBackAccounts) {
  struct Case {
    const char* what;
    std::int64_t due_in;
    bool paused;
    const char* prevent_sleep; // null: never saved
    bool want;
  };
  // The limit includes the 600th second but not the 601st. A setting that was never saved counts
  // as on, and a paused account's job is no reason to stay awake.
  const Case cases[] = {
      {"due in 600 s", 600, false, nullptr, true},
      {"due in 601 s", 601, false, nullptr, false},
      {"paused account", 300, true, nullptr, false},
      {"setting off", 300, false, "0", false},
      {"setting on", 300, false, "1", true},
  };
  for (const auto& c : cases) {
    Env env;
    env.account("a1");
    if (c.paused) env.setting("a1", "scheduler_paused", "1");
    if (c.prevent_sleep) env.app_setting("prevent_sleep", c.prevent_sleep);
    env.job("j", "a1", env.now() + c.due_in);
    RecordingPass rec;
    scheduler::run_pass(rec.seams(*env.state));
    // One decision is expected per pass, and a "no" is passed on just like a "yes".
    EXPECT_EQ(rec.keep_awake, std::vector<bool>{c.want}) << c.what;
    EXPECT_TRUE(rec.started.empty()) << c.what;
  }
}

TEST(Pass, JobThatCannotBeMarkedRunningIsNotStarted) {
  Env env;
  env.account("a1");
  env.account("a2");
  env.job("j1", "a1", env.now() - 10);
  env.job("j2", "a2", env.now() - 5);
  env.state->with_db([&](db::Connection& c) {
    // The trigger makes SQLite refuse status updates for j1 alone. Being older, j1 comes first in
    // pick order, so its failure must not end the pass before j2 is marked and started.
    db::Stmt(c,
             "CREATE TRIGGER refuse BEFORE UPDATE OF status ON jobs WHEN NEW.id = 'j1' "
             "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END")
        .run();
  });
  RecordingPass rec;
  scheduler::run_pass(rec.seams(*env.state));
  EXPECT_EQ(rec.ids(), (std::vector<std::string>{"j2"}));
  EXPECT_EQ(env.read("j1").status, "pending");
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1")); // its hold was given back
}

TEST(Pass, NothingDueEmitsNothing) {
  Env env;
  env.account("a1");
  env.job("j", "a1", env.now() + 3600);
  RecordingPass rec;
  EXPECT_EQ(scheduler::run_pass(rec.seams(*env.state)).started, 0u);
  EXPECT_TRUE(rec.events.empty());
  // The keep-awake decision is still reported when no job is due and no event is sent.
  EXPECT_EQ(rec.keep_awake, std::vector<bool>{false});
}

} // namespace

namespace {

TEST(Loop, FirstPassThreeSecondsAfterStartThenAfterEachPass) {
  schedtest::Env env;
  env.account("a1");
  env.job("soon", "a1", env.now() + 300);
  // This flag is shared by the whole process, so it is cleared before the loop starts and again at
  // the end. The job due in 300 seconds lies within the ten minutes that make a pass set it.
  desktop::KEEP_AWAKE.store(false);
  // Cancelled at the end: the loop never ends by itself, and a sleep left
  // waiting must not outlive the runtime.
  asio::cancellation_signal stop;
  auto f = asio::co_spawn(env.rt.executor(), scheduler::scheduler_loop(env.state),
                          asio::bind_cancellation_slot(stop.slot(), asio::use_future));
  // The loop runs on another thread. Advancing before its sleep is registered could move the time
  // too early and leave the loop waiting.
  ASSERT_TRUE(env.sleeper.wait_for_pending(1));
  EXPECT_EQ(env.sleeper.requested(), std::vector<std::uint64_t>{3000});
  env.sleeper.advance_ms(2999);
  EXPECT_FALSE(desktop::KEEP_AWAKE.load());
  env.sleeper.advance_ms(1);
  // The pass runs, then the loop sleeps again.
  for (int i = 0; i < 1000 && env.sleeper.requested().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second sleep is requested only after the pass, so once it shows up the flag can be read.
  // The polling above gives up after about five seconds.
  EXPECT_EQ(env.sleeper.requested(), (std::vector<std::uint64_t>{3000, 3000}));
  EXPECT_TRUE(desktop::KEEP_AWAKE.load());
  EXPECT_EQ(env.read("soon").status, "pending");
  desktop::KEEP_AWAKE.store(false);
  // The signal is emitted from the loop's own executor, not from the test thread. The lambda
  // refers to the local signal, so it must run before this scope ends.
  asio::post(env.rt.executor(), [&] { stop.emit(asio::cancellation_type::all); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Cancelling the sleep ends the coroutine with an exception, which the future hands on here; a
  // normal return would mean the loop had stopped by itself.
  EXPECT_THROW(f.get(), std::system_error);
}

} // namespace
