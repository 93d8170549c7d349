// The post scheduler's pass over its seams, and the scheduled runner with a
// scripted routine: outcomes, retries, notifications, events and the pause
// with the gate held.
#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "desktop/desktop.hpp"
#include "facebook/post_scheduler.hpp"
#include "fbcore_fixture.hpp"
#include "queue/gate.hpp"

namespace {

using fbtest::Env;
using runtime::json;

// Keeps what a pass starts instead of running it.
struct RecordingPass {
  // Holding the guard here keeps the account busy in the gate for as long as the record stays in
  // the list, as a real run in progress would.
  struct Started {
    records::Account account;
    records::FbPost post;
    queue::GateGuard guard;
  };
  std::vector<Started> started;
  std::vector<std::pair<std::string, json>> events;

  facebook::PostPassSeams seams(app::AppState& s) {
    // Both callbacks capture this recorder, so it must outlive the seams built from it.
    return facebook::PostPassSeams{
        s.db, s.gate, s.wall,
        [this](records::Account a, records::FbPost p, queue::GateGuard g) {
          started.push_back({std::move(a), std::move(p), std::move(g)});
        },
        [this](std::string_view e, const json& payload) { events.emplace_back(std::string(e), payload); }};
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& s : started) out.push_back(s.post.id);
    return out;
  }
};

// Two accounts with one group each. Quiet hours are switched off so that a test is held back only
// by what it sets up itself.
struct Pass : ::testing::Test {
  Env env;
  RecordingPass rec;
  records::FbGroup g1, g2;
  void SetUp() override {
    for (const char* a : {"a1", "a2"}) {
      env.account(a);
      env.setting(a, "quiet_enabled", "0");
    }
    env.account("z1", "zalo");
    g1 = env.group("g1", "a1", "Nhóm Một");
    g2 = env.group("g2", "a2", "Nhóm Hai");
  }
  // The seams are built anew for each call, but the recorder is shared, so ids and events add up
  // over several passes unless a test clears them.
  std::size_t pass() { return facebook::run_post_pass(rec.seams(*env.state)); }
};

// For a1 the post due 60 seconds ago goes ahead of the one due 10 seconds ago. For a2 a post due
// exactly now counts as due, while one a single second ahead does not.
TEST_F(Pass, TakesTheEarliestDuePostPerAccount) {
  env.post("later", "a1", g1, env.now() - 10);
  env.post("first", "a1", g1, env.now() - 60);
  env.post("b", "a2", g2, env.now());
  env.post("future", "a2", g2, env.now() + 1);
  EXPECT_EQ(pass(), 2u);
  EXPECT_EQ(rec.ids(), (std::vector<std::string>{"first", "b"}));
  // One event with an empty payload covers the whole pass, although two posts of two accounts were
  // started.
  EXPECT_EQ(rec.events, (std::vector<std::pair<std::string, json>>{{"fb-posts-changed", json::object()}}));
  EXPECT_EQ(env.read_post("first")->status, "posting");
  EXPECT_EQ(env.read_post("later")->status, "queued");
  EXPECT_EQ(rec.started[0].post.attempts, 0);
  EXPECT_EQ(rec.started[0].account.id, "a1");
  auto snap = queue::snapshot(env.state->gate);
  ASSERT_EQ(snap.accounts.size(), 2u);
  EXPECT_EQ(snap.accounts[0].holder->note, "Đang đăng bài theo lịch vào nhóm Nhóm Một");

  // The accounts stay held: the next pass takes nothing.
  rec.events.clear();
  // The post "later" is still due, but the guards kept in the recorder hold both accounts. A pass
  // that takes nothing also sends no event.
  EXPECT_EQ(pass(), 0u);
  EXPECT_TRUE(rec.events.empty());
}

// Both posts have the same run time. The newer one is inserted first, so picking by insertion
// order would give the wrong answer.
TEST_F(Pass, TiesGoToTheEarlierCreatedPost) {
  env.post("new", "a1", g1, env.now(), [&](auto& p) { p.created_at = env.now(); });
  env.post("old", "a1", g1, env.now(), [&](auto& p) { p.created_at = env.now() - 5; });
  pass();
  EXPECT_EQ(rec.ids(), std::vector<std::string>{"old"});
}

// The same due post is tried under each obstacle in turn. The last pass, with every obstacle
// removed, takes it and so proves that nothing else was keeping it back.
TEST_F(Pass, HeldBackAccountsAndBusyGatesTakeNothing) {
  env.post("p", "a1", g1, env.now() - 1);
  struct Case {
    const char* what;
    std::function<void()> set, reset;
  };
  // Declared before the cases because their lambdas refer to it. Resetting it releases the gate
  // again.
  std::optional<queue::GateGuard> held;
  const std::vector<Case> cases = {
      {"paused", [&] { env.setting("a1", "scheduler_paused", "1"); },
       [&] { env.setting("a1", "scheduler_paused", "0"); }},
      {"quiet hours", [&] {
         // This case works only while the fixture's clock stands between 09:00 and 11:00.
         env.setting("a1", "quiet_enabled", "1");
         env.setting("a1", "quiet_from", "09:00");
         env.setting("a1", "quiet_to", "11:00");
       }, [&] { env.setting("a1", "quiet_enabled", "0"); }},
      {"daily quota", [&] {
         // A cap of 1 is used up by the one post already posted today. That row stays in the table
         // afterwards, so the later passes also depend on a cap of 0 setting no limit.
         env.setting("a1", "fb_daily_cap", "1");
         env.post("done", "a1", g1, env.now() - 100, [&](auto& p) { p.status = "posted"; p.posted_at = env.now(); });
       }, [&] { env.setting("a1", "fb_daily_cap", "0"); }},
      {"gate held by another automation", [&] { held = queue::try_take(env.state->gate, "a1", "Đang đồng bộ"); },
       [&] { held.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_EQ(pass(), 0u);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(env.read_post("p")->status, "queued");
    // Each obstacle is undone before the next case, otherwise a later case could pass because of
    // an earlier one.
    c.reset();
  }
  EXPECT_EQ(pass(), 1u);
  EXPECT_EQ(rec.ids(), std::vector<std::string>{"p"});
}

// A post whose mark cannot be written is left queued and not run, and its
// account is free again; the next pass takes it once the database answers.
TEST_F(Pass, APostThatCannotBeMarkedIsNotRun) {
  env.post("p", "a1", g1, env.now() - 1);
  env.state->with_db([&](db::Connection& c) {
    // The trigger aborts only the change of status to "posting", so the row can still be read and
    // nothing else in the table is blocked.
    db::Stmt(c,
             "CREATE TRIGGER busy BEFORE UPDATE OF status ON fb_posts WHEN NEW.status = 'posting' "
             "BEGIN SELECT RAISE(ABORT, 'database is locked'); END")
        .run();
  });
  EXPECT_EQ(pass(), 0u);
  EXPECT_TRUE(rec.started.empty());
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(env.read_post("p")->status, "queued");
  // The gate was taken for a run that never started, so it has to be released, or the account
  // would stay busy and the second pass below would find nothing to take.
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));

  env.state->with_db([&](db::Connection& c) { db::Stmt(c, "DROP TRIGGER busy").run(); });
  EXPECT_EQ(pass(), 1u);
  EXPECT_EQ(env.read_post("p")->status, "posting");
}

// The capital Á in the first phrase lies outside ASCII, so folding only A to Z would not match it
// to its lower case form.
TEST(NeedsUser, PhrasesAnyCase) {
  for (const char* t : {"Facebook yêu cầu XÁC MINH tài khoản", "Tài khoản chưa đăng nhập Facebook",
                        "page CHECKPOINT", "Bạn tạm thời Bị Chặn", "bạn không được đăng bài",
                        "... chuyển hồ sơ trong tab Facebook rồi thử lại"})
    EXPECT_TRUE(facebook::needs_user_action(t)) << t;
  for (const char* t : {"", "hộp soạn bài không mở"}) EXPECT_FALSE(facebook::needs_user_action(t)) << t;
  // The bridge's timeout text holds "chưa đăng nhập" in its hint: a page that
  // did not answer is told apart by the kind of the failure, never by these
  // words (post_failures_test).
  EXPECT_TRUE(facebook::needs_user_action(bridge::timeout_text(180, "createPost")));
}

// ---- the runner

struct Scripted {
  // Every run gives this same outcome until a test replaces it, while the call count keeps growing
  // across runs.
  facebook::PostOutcome outcome;
  int calls = 0;
};

// A free coroutine keeps its parameters in its own frame, so it does not depend on the lambda that
// called it. The script is passed as a pointer and must outlive the run.
asio::awaitable<facebook::PostOutcome> scripted_post(Scripted* s, app::AppState&, records::Account,
                                                     records::FbPost, bool dry) {
  // A scheduled run must ask for a real post, never for a dry run.
  EXPECT_FALSE(dry);
  ++s->calls;
  co_return s->outcome;
}

struct Runner : ::testing::Test {
  Env env;
  records::Account acc;
  records::FbGroup g;
  Scripted script;
  support::ScriptedRandom own_rng;
  // A pointer, so that a test can put a scripted source of its own in place for one run. It must
  // point back to a living one before that source goes out of scope.
  support::ScriptedRandom* rng = &own_rng;
  std::vector<bool> busy_at_sleep;

  void SetUp() override {
    acc = env.account("a1");
    g = env.group("g1", "a1", "Nhóm Một", [](auto& g) { g.joined = false; });
    // Whether the gate is held during a pause can be seen only at that moment, because it is free
    // again once the run returns.
    env.sleeper.on_sleep([this](std::uint64_t) { busy_at_sleep.push_back(queue::is_account_busy(env.state->gate, "a1")); });
  }
  // Takes the gate as the pass would and moves the guard into the runner, which then has to
  // release it on every outcome. The final check covers that for each test using this helper.
  void run(const records::FbPost& p) {
    auto guard = queue::try_take(env.state->gate, "a1", facebook::scheduled_gate_note(p.group_name));
    ASSERT_TRUE(guard);
    facebook::RunSeams seams;
    seams.post = [this](app::AppState& s, records::Account a, records::FbPost post, bool dry) {
      return scripted_post(&script, s, std::move(a), std::move(post), dry);
    };
    seams.rng = rng;
    env.run(facebook::run_scheduled_post(env.state, acc, p, std::move(*guard), std::move(seams)));
    EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
  }
  // The id is fixed, so an earlier p1 has to be deleted before this is called again in the same
  // test.
  records::FbPost taken(std::int64_t attempts) {
    return env.post("p1", "a1", g, env.now(), [&](auto& p) {
      p.status = "posting";
      p.attempts = attempts;
    });
  }
  std::vector<support::Notification> notes() {
    desktop::wait_notifications_idle();
    return env.shell.notifications();
  }
};

// Runs each kind of outcome once and compares the stored row, the notices, the group's postable
// mark, the events and the closing pause.
TEST_F(Runner, OutcomesRetriesAndNotices) {
  // The number in the note is the stored attempts plus one: 0 gives "lần 1" and 2 gives "lần 3".
  const std::string note1 = "[lần 1 · 10:00:00 02/03] ";
  const std::string note3 = "[lần 3 · 10:00:00 02/03] ";
  struct Case {
    const char* what;
    facebook::PostOutcome outcome;
    std::int64_t attempts;
    std::string status;
    std::optional<std::string> error;
    std::int64_t attempts_after;
    std::optional<std::int64_t> run_in; // queued again this far ahead
    std::vector<std::pair<std::string, std::string>> notices;
    std::optional<bool> postable;
  };
  // An ordinary failure with 0 attempts is queued again with 1, and with 2 attempts it is final
  // and the count stays 2. A failure that needs the user leaves the count alone and waits 1800
  // seconds; the checkpoint case has 2 attempts and is still queued, so that check wins over the
  // final try. A skip loses its "SKIP: " prefix, gets no attempt note and marks the group as not
  // postable.
  const std::vector<Case> cases = {
      {"posted", json{{"posted", true}, {"postUrl", "https://fb/p"}}, 0, "posted", std::nullopt, 0, std::nullopt, {},
       true},
      {"first ordinary failure", std::unexpected(std::string("hộp soạn bài không mở")), 0, "queued",
       note1 + "hộp soạn bài không mở", 1, 700, {}, std::nullopt},
      {"third failure is final", std::unexpected(std::string("hộp soạn bài không mở")), 2, "failed",
       note3 + "hộp soạn bài không mở", 2, std::nullopt,
       {{"Quorvane: đăng bài nhóm lỗi", "Nhóm Một: " + note3 + "hộp soạn bài không mở"}}, std::nullopt},
      {"checkpoint in capitals", std::unexpected(std::string("page CHECKPOINT")), 2, "queued",
       note3 + "page CHECKPOINT", 2, 1800, {{"Quorvane: Facebook cần bạn xử lý", note3 + "page CHECKPOINT"}},
       std::nullopt},
      {"not logged in", std::unexpected(std::string("Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập")),
       0, "queued", note1 + "Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập", 0, 1800,
       {{"Quorvane: Facebook cần bạn xử lý", note1 + "Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập"}},
       std::nullopt},
      {"skip", std::unexpected(std::string("SKIP: nhóm riêng tư, chưa tham gia")), 1, "skipped",
       "nhóm riêng tư, chưa tham gia", 1, std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The post must go because its id is used again, and the postable mark must be empty so that a
    // value seen afterwards comes from this case.
    env.state->with_db([&](db::Connection& conn) {
      db::Stmt(conn, "DELETE FROM fb_posts").run();
      db::Stmt(conn, "UPDATE fb_groups SET postable = NULL").run();
    });
    env.clock.set_wall_secs(1772420400); // 10:00:00 on 2 March at UTC+7
    env.shell.events().clear();
    busy_at_sleep.clear();
    script.outcome = c.outcome;
    // Only the ordinary failure that is tried again draws a random delay; the 1800 seconds are
    // fixed.
    const bool retry = c.run_in == std::optional<std::int64_t>(700);
    support::ScriptedRandom r;
    // Values are handed out in the order they are pushed, so the delay has to come before the
    // pause.
    if (retry) r.push(700); // the retry delay
    r.push(4999);           // the pause
    rng = &r;
    // Notifications pile up over the cases, so only those after this count belong to the current
    // one.
    const auto before = notes().size();
    const auto p = taken(c.attempts);
    const auto start = env.now();
    run(p);
    auto row = env.read_post("p1");
    EXPECT_EQ(row->status, c.status);
    EXPECT_EQ(row->error, c.error);
    EXPECT_EQ(row->attempts, c.attempts_after);
    if (c.run_in) {
      EXPECT_EQ(row->run_at, start + *c.run_in);
    }
    auto shown = notes();
    std::vector<std::pair<std::string, std::string>> got;
    for (std::size_t i = before; i < shown.size(); ++i) got.emplace_back(shown[i].title, shown[i].body);
    EXPECT_EQ(got, c.notices);
    EXPECT_EQ(env.read_group("a1", "g1").postable, c.postable);
    // Exactly two events are sent whatever the outcome, and both name the account.
    EXPECT_EQ(env.shell.events().all().size(), 2u);
    EXPECT_EQ(env.shell.events().payloads("fb-posts-changed"), (std::vector<json>{{{"accountId", "a1"}}}));
    EXPECT_EQ(env.shell.events().payloads("fb-groups-changed"), (std::vector<json>{{{"accountId", "a1"}}}));
    // The closing pause, with the gate still held.
    EXPECT_EQ(env.sleeper.requested().back(), 4999u);
    // One entry that is true means the run slept exactly once and still held the gate while it
    // did.
    EXPECT_EQ(busy_at_sleep, std::vector<bool>{true});
    // The bounds are checked as well as the value: the pause is drawn from 2000 to 4999 and the
    // retry delay from 600 to 900.
    EXPECT_EQ(r.draws().back(), (std::pair<std::int64_t, std::int64_t>{2000, 4999}));
    EXPECT_EQ(r.draws().size(), retry ? 2u : 1u);
    if (retry) {
      EXPECT_EQ(r.draws().front(), (std::pair<std::int64_t, std::int64_t>{600, 900}));
    }
    // The local source ends with this pass of the loop, so the pointer must not be left on it.
    rng = &own_rng;
  }
  EXPECT_EQ(script.calls, 6);
}

TEST_F(Runner, AUserRetryOfAFinalFailureFailsForGoodAgain) {
  // fb_post_now keeps the count: the next ordinary failure is final.
  script.outcome = std::unexpected(std::string("hỏng"));
  run(taken(2));
  EXPECT_EQ(env.read_post("p1")->status, "failed");
  // Puts the failed row back in the queue directly through the database, and expects exactly one
  // row to change.
  env.state->with_db([&](db::Connection& c) { ASSERT_EQ(*db::requeue_fb_post(c, "p1", env.now(), std::nullopt, false), 1); });
  // Read again so that the second run starts from the stored count of 2 and not from the copy made
  // before the first run.
  auto again = *env.read_post("p1");
  run(again);
  EXPECT_EQ(env.read_post("p1")->status, "failed");
  // The count stays at 2 after the second final failure too, so it does not grow with repeated
  // retries by the user.
  EXPECT_EQ(env.read_post("p1")->attempts, 2);
}

} // namespace
