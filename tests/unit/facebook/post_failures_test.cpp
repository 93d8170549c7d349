// Posts under slow pages, timeouts and breakdowns, through the real post
// routine and bridge against the fake Facebook page: a page that does not
// answer in time is an ordinary failure before the post is submitted, and a
// post that may already be in the group is never run again by itself.
#include <gtest/gtest.h>

#include "accounts/readiness.hpp"
#include "bridge/bridge.hpp"
#include "desktop/desktop.hpp"
#include "facebook/create_post.hpp"
#include "facebook/groups.hpp"
#include "facebook/post_scheduler.hpp"
#include "facebook/routine.hpp"
#include "facebook/status.hpp"
#include "fbcore_fixture.hpp"
#include "queue/gate.hpp"

namespace {

using fbtest::Env;
using runtime::json;

constexpr std::string_view kNote1 = "[lần 1 · 10:00:00 02/03] ";

// The page's error after the click on "Đăng" (the step lines of "createPost").
const std::string kNotClosed =
    "hộp soạn bài không đóng sau khi bấm Đăng (2 phút)\n• bước: bấm Đăng, chờ hộp soạn đóng\n• trang: "
    "https://www.facebook.com/groups/fb-g1/\n• Facebook hiện: \"Tạo bài viết\"";
const std::string kNotTyped =
    "nội dung điền vào ô soạn bị thiếu (3/9 ký tự), đã đóng hộp soạn, không đăng\n• bước: gõ nội dung\n• trang: "
    "https://www.facebook.com/groups/fb-g1/\n• Facebook hiện: \"Tạo bài viết\"";

std::string may_be_posted(const std::string& error) {
  return std::string(facebook::kMayBePosted) + "\n" + error;
}

// One scheduled run of `p` with the real routine, as the post scheduler
// starts it; the gate is free again afterwards.
void run_scheduled_on(Env& env, const records::Account& acc, const records::FbPost& p, support::ScriptedRandom& rng) {
  auto guard = queue::try_take(env.state->gate, "a1", facebook::scheduled_gate_note(p.group_name));
  ASSERT_TRUE(guard);
  facebook::RunSeams seams = facebook::default_run_seams();
  seams.rng = &rng;
  env.run(facebook::run_scheduled_post(env.state, acc, p, std::move(*guard), std::move(seams)));
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
}

struct Failures : ::testing::Test {
  Env env;
  records::Account acc;
  records::FbGroup g;
  support::ScriptedRandom rng; // empty: every draw is its lower bound

  void SetUp() override {
    acc = env.account("a1");
    g = env.group("g1", "a1", "Nhóm Một", [](auto& g) { g.profile_id = "100"; });
    env.open_page("a1");
  }
  records::FbPost taken(std::int64_t attempts = 0) {
    env.state->with_db([&](db::Connection& c) { db::Stmt(c, "DELETE FROM fb_posts").run(); });
    return env.post("p1", "a1", g, env.now(), [&](auto& p) {
      p.status = "posting";
      p.attempts = attempts;
    });
  }
  void run_scheduled(const records::FbPost& p) { run_scheduled_on(env, acc, p, rng); }
  std::vector<std::pair<std::string, std::string>> notices() {
    desktop::wait_notifications_idle();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : env.shell.notifications()) out.emplace_back(n.title, n.body);
    return out;
  }
  std::size_t calls(const std::string& method) { return env.page->calls(method).size(); }
  // p1 after its first failure with `error`: queued again with the note of
  // its attempt in front of the error.
  void expect_first_retry(const std::string& error) {
    const auto row = env.read_post("p1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "queued");
    ASSERT_TRUE(row->error);
    EXPECT_TRUE(row->error->starts_with("[lần 1 · ")) << *row->error;
    EXPECT_TRUE(row->error->ends_with("] " + error)) << *row->error;
    EXPECT_EQ(row->attempts, 1);
  }
};

// A "createPost" cut off by the core's timeout (the page may have clicked
// "Đăng" meanwhile), or one that failed after the click, is final: never run
// again by itself, and the user is told to look in the group first. The
// first post of a run and its third alike; "Đăng ngay" still works.
TEST_F(Failures, APostThatMayBeInTheGroupIsNeverRunAgainByItself) {
  struct Case {
    const char* what;
    support::PageReply create;
    std::string page_error;
    std::int64_t attempts;
  };
  const std::vector<Case> cases = {
      {"timed out", support::PageReply::silence(), bridge::timeout_text(180, "createPost"), 0},
      {"composer still open after the click", support::PageReply::fail(kNotClosed), kNotClosed, 0},
      {"timed out on the last try", support::PageReply::silence(), bridge::timeout_text(180, "createPost"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    env.page->on("createPost", c.create);
    env.clock.set_wall_secs(1772420400); // 10:00:00 on 2 March at UTC+7
    const auto before_notes = notices().size();
    const auto before_calls = calls("createPost");
    run_scheduled(taken(c.attempts));

    const auto row = env.read_post("p1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "failed");
    ASSERT_TRUE(row->error);
    EXPECT_TRUE(row->error->starts_with("[lần " + std::to_string(c.attempts + 1) + " · ")) << *row->error;
    EXPECT_TRUE(row->error->ends_with("] " + may_be_posted(c.page_error))) << *row->error;
    EXPECT_EQ(row->attempts, c.attempts);
    EXPECT_EQ(calls("createPost") - before_calls, 1u);
    auto shown = notices();
    ASSERT_EQ(shown.size() - before_notes, 1u);
    EXPECT_EQ(shown.back(), (std::pair<std::string, std::string>{"Quorvane: đăng bài nhóm lỗi",
                                                                  "Nhóm Một: " + *row->error}));
    EXPECT_EQ(env.read_group("a1", "g1").last_posted_at, std::nullopt);

    // Nothing takes it again by itself...
    env.clock.advance_secs(3 * 3600);
    env.setting("a1", "quiet_enabled", "0");
    std::vector<std::string> taken_ids;
    facebook::PostPassSeams pass{env.state->db, env.state->gate, env.state->wall,
                                 [&](records::Account, records::FbPost p, queue::GateGuard) { taken_ids.push_back(p.id); },
                                 [](std::string_view, const json&) {}};
    EXPECT_EQ(facebook::run_post_pass(pass), 0u);
    // ... until the user decides.
    EXPECT_EQ(facebook::fb_post_now(*env.state, "p1"), 1);
    EXPECT_EQ(env.read_post("p1")->status, "queued");
    EXPECT_EQ(facebook::run_post_pass(pass), 1u);
    EXPECT_EQ(taken_ids, std::vector<std::string>{"p1"});
  }
}

// Before the post is submitted, a page that does not answer in time is an
// ordinary failure with its retries: the words of the bridge's timeout text
// ("chưa đăng nhập") never hold the post for the user.
TEST_F(Failures, ATimeoutBeforeTheComposerIsSubmittedIsAnOrdinaryFailure) {
  const std::string no_group_state =
      bridge::timeout_text(20, "groupState") + "\n• bước: đọc trạng thái nhóm (công khai / đã tham gia / có ô soạn)";
  struct Case {
    const char* what;
    std::function<void()> set;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"group state", [&] { env.page->on("groupState", support::PageReply::silence()); }, no_group_state},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    env.open_page("a1"); // the page as it answers normally
    c.set();
    env.clock.set_wall_secs(1772420400);
    const auto before_notes = notices().size();
    run_scheduled(taken(0));
    expect_first_retry(c.error);
    const auto row = env.read_post("p1");
    ASSERT_TRUE(row);
    EXPECT_GE(row->run_at, env.now() + 600 - 120); // the retry delay, not the 1800 s for the user
    EXPECT_LE(row->run_at, env.now() + 900);
    EXPECT_EQ(notices().size(), before_notes) << "no \"needs the user\" notice";
    EXPECT_EQ(calls("createPost"), 0u);
  }
}

// A page that is not ready (not answering, on the login page, asking for a
// verification) was asked nothing: the post goes back to the queue as it was
// (same time, no attempt counted, no note), the account is held and the user
// told once, with what the page needs.
TEST(ScheduledPostNotReady, LeavesThePostUntriedAndTellsTheUserOnce) {
  struct Case {
    const char* what;
    std::function<void(fbtest::FbPage&)> edit;
    bool silent;
    std::string need; // in the notification
  };
  const std::vector<Case> cases = {
      {"no answer", {}, true, "kiểm tra mạng"},
      {"login page", [](auto& p) { p.set("loginPage", true); p.set("loggedIn", false); }, false, "cần đăng nhập lại"},
      {"checkpoint", [](auto& p) { p.set("checkpoint", true); }, false, "xác minh tài khoản"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Env fresh;
    support::ScriptedRandom rng;
    const auto acc = fresh.account("a1");
    const auto g = fresh.group("g1", "a1", "Nhóm Một", [](auto& g) { g.profile_id = "100"; });
    fresh.open_page("a1");
    if (c.edit) c.edit(fresh.fb);
    if (c.silent) fresh.page->on("status", support::PageReply::silence());
    const auto p = fresh.post("p1", "a1", g, fresh.now() - 60, [](auto& p) { p.status = "posting"; });
    run_scheduled_on(fresh, acc, p, rng);

    const auto row = fresh.read_post("p1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "queued");
    EXPECT_EQ(row->attempts, 0);
    EXPECT_EQ(row->error, std::nullopt);
    EXPECT_EQ(row->run_at, p.run_at);
    EXPECT_EQ(fresh.page->calls("createPost").size(), 0u);
    EXPECT_EQ(fresh.shell.events().count("fb-posts-changed"), 1u);
    EXPECT_TRUE(accounts::page_held(*fresh.state, "a1"));
    EXPECT_TRUE(rng.draws().empty()) << "no closing pause";
    desktop::wait_notifications_idle();
    const auto shown = fresh.shell.notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Quorvane: tài khoản cần bạn xử lý");
    EXPECT_NE(shown[0].body.find(c.need), std::string::npos) << shown[0].body;

    // The pass leaves the account alone while it is held; the page reporting
    // itself logged in lets it try again.
    std::vector<std::string> taken_ids;
    facebook::PostPassSeams pass = facebook::app_post_pass_seams(fresh.state);
    pass.spawn = [&](records::Account, records::FbPost t, queue::GateGuard) { taken_ids.push_back(t.id); };
    fresh.setting("a1", "quiet_enabled", "0");
    EXPECT_EQ(facebook::run_post_pass(pass), 0u);
    facebook::apply_page_status(*fresh.state, "a1", json{{"loggedIn", true}});
    EXPECT_EQ(facebook::run_post_pass(pass), 1u);
    EXPECT_EQ(taken_ids, std::vector<std::string>{"p1"});
  }
}

// A post put back in the queue and cancelled (or deleted) while its run
// waited for the page is not posted, and its row is not written over.
TEST_F(Failures, APostWithdrawnWhileItsRunWaitsIsNotPosted) {
  for (const bool scheduled : {true, false}) {
    SCOPED_TRACE(scheduled ? "scheduled" : "immediate");
    env.state->with_db([&](db::Connection& c) { db::Stmt(c, "DELETE FROM fb_posts").run(); });
    // The user acts while the routine reads the group.
    env.page->on("groupState", [this](const support::BridgeCall&) {
      env.state->with_db([&](db::Connection& c) {
        db::Stmt(c, "UPDATE fb_posts SET status = 'cancelled'").run();
      });
      return support::PageReply::ok({{"joined", true}, {"privacy", "public"}});
    });
    const auto before = calls("createPost");
    if (scheduled) {
      run_scheduled(taken(0));
    } else {
      auto r = env.run(facebook::fb_create_post(*env.state, facebook::CreatePost{"a1", "g1", "Chào", {}, false}));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), facebook::kPostWithdrawn);
    }
    EXPECT_EQ(calls("createPost"), before);
    auto rows = env.state->with_db([&](db::Connection& c) { return *db::list_fb_posts(c, "a1", 10); });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "cancelled");
    EXPECT_EQ(rows[0].error, std::nullopt);
    EXPECT_EQ(rows[0].attempts, 0);
    EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
  }
}

// A pause saved, or quiet hours begun, while a scheduled run got to the group
// keeps the post back when it would be handed to the page: queued again as
// it was, no attempt counted, the page not asked to post. The user's own
// post is posted as asked.
TEST_F(Failures, AScheduledPostHeldBackAtTheHandOverIsNotPosted) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> settings; // saved while the run reads the group
  };
  const std::vector<Case> cases = {
      {"paused", {{"scheduler_paused", "1"}}},
      {"quiet hours", {{"quiet_enabled", "1"}, {"quiet_from", "10:00"}, {"quiet_to", "11:00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.setting("a1", "scheduler_paused", "0");
    env.setting("a1", "quiet_enabled", "0");
    env.page->on("groupState", [&](const support::BridgeCall&) {
      for (const auto& [k, v] : c.settings) env.setting("a1", k, v);
      return support::PageReply::ok({{"joined", true}, {"privacy", "public"}});
    });
    auto p = taken(1);
    env.state->with_db([&](db::Connection& conn) {
      db::Stmt(conn, "UPDATE fb_posts SET error = 'lần trước' WHERE id = 'p1'").run();
    });
    const auto before = calls("createPost");
    run_scheduled(p);
    EXPECT_EQ(calls("createPost"), before);
    const auto row = env.read_post("p1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "queued");
    EXPECT_EQ(row->attempts, 1);
    EXPECT_EQ(row->error, "lần trước");
    EXPECT_EQ(row->run_at, p.run_at);
    EXPECT_TRUE(notices().empty());

    auto mine = env.run(facebook::fb_create_post(*env.state, facebook::CreatePost{"a1", "g1", "Chào", {}, false}));
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_EQ(mine->status, "posted");
    EXPECT_EQ(calls("createPost"), before + 1);
  }
}

// A dry run never clicks "Đăng": one that gets no answer fails with the
// bridge's own text, never with the warning that the post may be in the group.
TEST_F(Failures, ADryRunThatGetsNoAnswerSaysSoWithoutTheMayBePostedWarning) {
  env.page->on("createPost", support::PageReply::silence());
  auto r = env.run(facebook::fb_create_post(*env.state, facebook::CreatePost{"a1", "g1", "Chào", {}, true}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), bridge::timeout_text(180, "createPost"));
  EXPECT_EQ(calls("createPost"), 1u);
  auto rows = env.state->with_db([&](db::Connection& c) { return *db::list_fb_posts(c, "a1", 10); });
  EXPECT_TRUE(rows.empty());
}

// A page error before the click is not taken for a possible post.
TEST_F(Failures, APageErrorBeforeTheClickKeepsItsRetries) {
  env.page->on("createPost", support::PageReply::fail(kNotTyped));
  env.clock.set_wall_secs(1772420400);
  run_scheduled(taken(0));
  expect_first_retry(kNotTyped);
}

// The immediate post: the same text, stored and returned; never retried.
TEST_F(Failures, ImmediatePostThatTimedOutTellsTheUserToLook) {
  env.page->on("createPost", support::PageReply::silence());
  auto r = env.run(facebook::fb_create_post(*env.state, facebook::CreatePost{"a1", "g1", "Chào", {}, false}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), may_be_posted(bridge::timeout_text(180, "createPost")));
  auto rows = env.state->with_db([&](db::Connection& c) { return *db::list_fb_posts(c, "a1", 10); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "failed");
  EXPECT_EQ(rows[0].error, std::optional<std::string>(r.error()));
  EXPECT_EQ(calls("createPost"), 1u);
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
}

// An exception inside the run (a failure nothing else reports) ends it like
// every other failure: outcome recorded, events, the gate free again.
TEST_F(Failures, AnExceptionInTheRunIsAFinalFailure) {
  env.clock.set_wall_secs(1772420400);
  auto guard = queue::try_take(env.state->gate, "a1", "x");
  ASSERT_TRUE(guard);
  facebook::RunSeams seams;
  seams.rng = &rng;
  seams.post = [](app::AppState&, records::Account, records::FbPost, bool) -> asio::awaitable<facebook::PostOutcome> {
    throw std::bad_alloc();
    co_return json(nullptr);
  };
  const auto p = taken(0);
  env.run(facebook::run_scheduled_post(env.state, acc, p, std::move(*guard), std::move(seams)));
  const auto row = env.read_post("p1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "failed");
  EXPECT_EQ(row->error, std::optional<std::string>(std::string(kNote1) + facebook::unexpected_post_error("std::bad_alloc")));
  EXPECT_EQ(env.shell.events().count("fb-posts-changed"), 1u);
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
}

// The enrichment skips a group whose page does not answer while it loads,
// instead of ending the whole run as if the account were logged out.
asio::awaitable<runtime::Result<json>> ready_step(app::AppState& state, const records::Account& account) {
  records::Account copy = account;
  auto r = co_await facebook::wait_page_ready(state, std::move(copy));
  co_return r;
}

TEST_F(Failures, EnrichmentSkipsAGroupWhosePageDoesNotAnswer) {
  env.group("g2", "a1", "Nhóm Hai");
  env.group("g3", "a1", "Nhóm Ba");
  // The page stops answering once it is sent to the second group.
  auto silent = std::make_shared<std::atomic<bool>>(false);
  env.page->on("navigate", [this, silent](const support::BridgeCall& c) {
    const std::string url = c.params.at("url").get<std::string>();
    silent->store(url.find("fb-g2") != std::string::npos);
    env.fb.set("url", url);
    return support::PageReply::ok(true);
  });
  env.page->on("status", [this, silent](const support::BridgeCall&) {
    if (silent->load()) return support::PageReply::silence();
    std::lock_guard lock(env.fb.mu);
    return support::PageReply::ok(env.fb.status);
  });
  facebook::GroupPageSteps steps;
  steps.wait_ready = &ready_step;
  steps.navigate = &facebook::navigate_tab_checked;
  steps.needs_user = &facebook::needs_user_action;
  steps.rng = &rng;
  auto r = env.run(facebook::enrich_groups(*env.state, "a1", {"g1", "g2", "g3"}, steps));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 2);
  EXPECT_EQ(calls("groupState"), 2u);
  EXPECT_EQ(env.shell.events().payloads("fb-enrich-progress").back(),
            (json{{"accountId", "a1"}, {"done", 3}, {"total", 3}, {"name", ""}}));
}

} // namespace
