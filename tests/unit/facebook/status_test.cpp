// Facebook page status: applying it to the account row, waiting for a ready
// page, loading an address and switching identity, against a fake page.
#include <gtest/gtest.h>

#include "accounts/accounts.hpp"
#include "accounts/readiness.hpp"
#include "facebook/status.hpp"
#include "lib/fbposts.hpp"
#include "fbcore_fixture.hpp"

namespace {

using fbtest::Env;
using runtime::json;

// Opens a1's page for each test. acc is the record as it was created and isn't refreshed, so
// checks on stored values go through row(), which reads the database again.
struct Status : ::testing::Test {
  Env env;
  records::Account acc;
  void SetUp() override {
    acc = env.account("a1", "facebook", std::nullopt, std::nullopt);
    env.open_page("a1");
  }
  records::Account row() {
    return env.state->with_db([&](db::Connection& c) { return **db::get_account(c, "a1"); });
  }
  void apply(const json& st) { facebook::apply_page_status(*env.state, "a1", st); }
  // A complete status for a logged-in personal profile. Tests change single fields of a copy, so a
  // difference in the row can be traced to that field.
  json logged_in() {
    return json{{"loggedIn", true},   {"loginPage", false}, {"checkpoint", false},
                {"fbName", "Lan Anh"}, {"fbAvatar", "av1"},  {"fbProfileId", "100"},
                {"fbProfileKind", "personal"}};
  }
};

TEST_F(Status, ApplyingPageStatusToTheAccountRow) {
  // Without any login flag nothing is written, not even the last-seen time.
  const auto seen = row().last_seen;
  env.clock.advance_secs(30);
  apply(json{{"loggedIn", false}, {"loginPage", false}, {"checkpoint", false}, {"fbName", "X"}});
  EXPECT_EQ(row().last_seen, seen);
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 0u);

  // Ten identical statuses: one change.
  for (int i = 0; i < 10; ++i) apply(logged_in());
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 1u);
  auto r = row();
  EXPECT_EQ(r.status, "logged_in");
  // Repeated statuses still refresh the last-seen time, although only the first one was announced.
  EXPECT_EQ(r.last_seen, std::optional<std::int64_t>(env.now()));
  EXPECT_EQ(r.zalo_name, std::optional<std::string>("Lan Anh"));
  EXPECT_EQ(r.avatar, std::optional<std::string>("av1"));
  EXPECT_EQ(r.fb_profile_id, std::optional<std::string>("100"));
  EXPECT_EQ(r.fb_profile_name, std::optional<std::string>("Lan Anh"));
  EXPECT_EQ(r.fb_profile_kind, std::optional<std::string>("personal"));

  // A changed avatar alone is no change; a blank name keeps both names; a
  // null profile id never clears the stored profile.
  auto st = logged_in();
  st["fbAvatar"] = "av2";
  st["fbName"] = "   ";
  st["fbProfileId"] = nullptr;
  apply(st);
  // Writing and announcing are separate: the new avatar is stored below while the event count
  // stays at 1.
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 1u);
  EXPECT_EQ(row().avatar, std::optional<std::string>("av2"));
  EXPECT_EQ(row().zalo_name, std::optional<std::string>("Lan Anh"));
  EXPECT_EQ(row().fb_profile_id, std::optional<std::string>("100"));

  // Another name under the same status and profile is a change.
  st = logged_in();
  st["fbName"] = "Lan Anh Shop";
  apply(st);
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 2u);
  EXPECT_EQ(row().fb_profile_name, std::optional<std::string>("Lan Anh Shop"));
  EXPECT_EQ(row().zalo_name, std::optional<std::string>("Lan Anh Shop"));

  // Checkpoint wins over logged in and is announced once.
  st["checkpoint"] = true;
  apply(st);
  apply(st);
  EXPECT_EQ(row().status, "checkpoint");
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 3u);
  EXPECT_EQ(env.shell.events().payloads("facebook-checkpoint"), (std::vector<json>{{{"accountId", "a1"}}}));

  // The login page logs out.
  apply(json{{"loginPage", true}});
  EXPECT_EQ(row().status, "logged_out");
}

TEST_F(Status, WaitingForAReadyPage) {
  // Ready at once.
  auto ok = env.run(facebook::wait_page_ready(*env.state, acc));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["fbProfileId"], "100");

  // What the page needs, as the background loops tell the user.
  using Need = accounts::PageNeed;
  struct Case {
    const char* what;
    std::function<void(fbtest::FbPage&)> edit;
    std::string error;
    Need need;
  };
  // The first two fail on what the page shows, the last two because it never becomes ready. With
  // checkpoint and login page both set, verification is named, since it is checked first. The
  // not-ready text gives the address and readyState, with "?" in place of a missing address.
  const std::vector<Case> cases = {
      {"checkpoint and login page: the verification text",
       [](auto& p) { p.set("checkpoint", true); p.set("loginPage", true); },
       "Facebook yêu cầu xác minh tài khoản: mở tab Facebook và làm theo hướng dẫn", Need::verify},
      {"login page", [](auto& p) { p.set("loginPage", true); p.set("loggedIn", false); },
       "Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập", Need::login},
      {"still interactive after 45 s",
       [](auto& p) { p.set("readyState", "interactive"); p.set("url", "https://www.facebook.com/x"); },
       "Facebook chưa sẵn sàng: trang https://www.facebook.com/x (interactive)", Need::network},
      {"no url in the status", [](auto& p) { p.set("loggedIn", false); p.set("url", nullptr); },
       "Facebook chưa sẵn sàng: trang ? (complete)", Need::network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fbtest::FbPage fresh;
    {
      // Puts back the fake page's initial status so flags from the case before don't carry over.
      // The lock is needed because the fake page reads the same status when it answers.
      std::lock_guard lock(env.fb.mu);
      env.fb.status = fresh.status;
    }
    c.edit(env.fb);
    const auto t0 = env.clock.now_ms();
    auto r = env.run(facebook::wait_page_ready(*env.state, acc));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The need is worked out from the error text alone, so rewording a message in the status code
    // can change what the user is told to do.
    EXPECT_EQ(accounts::page_need(acc, r.error()), c.need);
    if (c.error.starts_with("Facebook chưa sẵn sàng")) {
      // The time is on the test clock, so the 45 s aren't really waited. It is a lower bound
      // because polling may end a little after the limit.
      EXPECT_GE(env.clock.now_ms() - t0, 45'000);
    }
  }

  // A page that never answers: the last call's error is named.
  env.page->on("status", support::PageReply::silence());
  auto silent = env.run(facebook::wait_page_ready(*env.state, acc));
  ASSERT_FALSE(silent);
  // Each status call has its own 3 s timeout within the longer wait, and the text of the last one
  // takes the place of the page address.
  EXPECT_EQ(silent.error(), "Facebook chưa sẵn sàng: " + bridge::timeout_text(3, "status"));
  EXPECT_EQ(accounts::page_need(acc, silent.error()), Need::network);
}

TEST_F(Status, AClosedWindowIsOpenedFirst) {
  ASSERT_TRUE(env.shell.close_webview("zalo-a1"));
  auto r = env.run(facebook::wait_page_ready(*env.state, acc));
  EXPECT_TRUE(env.shell.has_webview("zalo-a1"));
  // One creation is from SetUp and one from the wait itself. A count of 1 would mean that the
  // closed view was never replaced.
  EXPECT_EQ(env.shell.calls("create_webview").size(), 2u);
  ASSERT_TRUE(r) << r.error();

  env.shell.set_main_window(false);
  // The view has to be closed as well: while one is open the wait has no reason to create a window
  // and would not notice the missing main window.
  ASSERT_TRUE(env.shell.close_webview("zalo-a1"));
  auto no_main = env.run(facebook::wait_page_ready(*env.state, acc));
  ASSERT_FALSE(no_main);
  EXPECT_EQ(no_main.error(), "Cửa sổ chính chưa sẵn sàng");
  EXPECT_EQ(accounts::page_need(acc, no_main.error()), accounts::PageNeed::window);
}

TEST_F(Status, LoadingAnAddress) {
  // With or without the trailing slash, the same page.
  for (const std::string url : {"https://www.facebook.com/groups/abc/", "https://www.facebook.com/groups/abc"}) {
    SCOPED_TRACE(url);
    auto r = env.run(facebook::navigate_tab(*env.state, "a1", url));
    ASSERT_TRUE(r) << r.error();
    // The address goes to the page as it was given; the trailing slash is ignored only when
    // comparing it with where the page ended up.
    EXPECT_EQ(env.page->calls("navigate").back().params, (json{{"url", url}}));
  }
  // A successful load ends with a pause of 1500 ms after the page has reported the address.
  EXPECT_EQ(env.sleeper.requested().back(), 1500u);

  auto rel = env.run(facebook::navigate_tab(*env.state, "a1", "/groups/joins/"));
  ASSERT_FALSE(rel);
  EXPECT_TRUE(rel.error().starts_with("URL nhóm không hợp lệ: ")) << rel.error();
  // Still the two calls from the loop above, so the relative address was refused before the page
  // was asked to go anywhere.
  EXPECT_EQ(env.page->calls("navigate").size(), 2u);

  // A redirect never matches: the page's last address is named after 60 s.
  env.fb.redirect = "https://www.facebook.com/groups/abc/?ref=x";
  const auto t0 = env.clock.now_ms();
  auto red = env.run(facebook::navigate_tab(*env.state, "a1", "https://www.facebook.com/groups/abc/"));
  ASSERT_FALSE(red);
  EXPECT_EQ(red.error(), "Trang https://www.facebook.com/groups/abc không tải xong sau 60s "
                         "(https://www.facebook.com/groups/abc/?ref=x)");
  EXPECT_GE(env.clock.now_ms() - t0, 60'000);

  // The navigate call's own failure is only logged; a checkpoint then fails.
  env.page->on("navigate", support::PageReply::fail("url trống"));
  env.fb.set("checkpoint", true);
  auto cp = env.run(facebook::navigate_tab(*env.state, "a1", "https://www.facebook.com/groups/abc/"));
  ASSERT_FALSE(cp);
  EXPECT_EQ(cp.error(), "Facebook yêu cầu xác minh tài khoản");
  // Cleared so that the login page is the only reason left to fail.
  env.fb.set("checkpoint", false);
  env.fb.set("loginPage", true);
  auto lp = env.run(facebook::navigate_tab(*env.state, "a1", "https://www.facebook.com/groups/abc/"));
  ASSERT_FALSE(lp);
  EXPECT_EQ(lp.error(), "Facebook đã đăng xuất tài khoản này, cần đăng nhập lại trong tab Facebook");
}

TEST_F(Status, ShowsTheBusyOverlayAgainAfterALoad) {
  // The overlay is part of the page, so a load wipes it while the account is still busy. It has to
  // be put back with the same text, as the last script that runs.
  bridge::set_busy(*env.state, "a1", true, "Đang đăng bài");
  auto r = env.run(facebook::navigate_tab(*env.state, "a1", "https://www.facebook.com/groups/abc/"));
  ASSERT_TRUE(r);
  const auto scripts = env.page->scripts();
  EXPECT_EQ(scripts.back(), bridge::set_busy_script(true, "Đang đăng bài"));
  bridge::set_busy(*env.state, "a1", false, "");
}

TEST_F(Status, SwitchingIdentity) {
  env.fb.identities["Tiệm Hoa"] = {{"fbName", "Tiệm Hoa"}, {"fbProfileId", "900"}, {"fbProfileKind", "page"}};

  // The active identity: one 5-s status call, nothing applied, no pause.
  const auto sleeps = env.sleeper.requested().size();
  auto same = env.run(facebook::switch_profile(*env.state, "a1", "Lan Anh"));
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["fbName"], "Lan Anh");
  EXPECT_EQ(env.page->calls("status").size(), 1u);
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 0u);
  EXPECT_EQ(env.sleeper.requested().size(), sleeps); // no pause

  // Another identity: applied to the row once the page reports it.
  auto other = env.run(facebook::switch_profile(*env.state, "a1", "Tiệm Hoa"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["fbProfileId"], "900");
  // The new identity must be in the account row by the time the call returns, so that later work
  // sees the profile the page is now using.
  EXPECT_EQ(row().fb_profile_id, std::optional<std::string>("900"));
  EXPECT_EQ(row().fb_profile_kind, std::optional<std::string>("page"));
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 1u);

  // A name not in the menu: the page's own text at once.
  auto missing = env.run(facebook::switch_profile(*env.state, "a1", "tiệm hoa"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "không thấy hồ sơ \"tiệm hoa\" trong menu");

  // The page accepts but never reports the name.
  env.page->on("switchProfile", support::PageReply::ok({{"switching", true}, {"name", "Ghost"}}));
  auto never = env.run(facebook::switch_profile(*env.state, "a1", "Ghost"));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "Facebook không chuyển sang hồ sơ \"Ghost\" sau 60s");
}

// Both bounds can be drawn, and the drawn value is returned unchanged as milliseconds.
TEST(JoinPause, DrawsFrom1500To2999) {
  support::ScriptedRandom r;
  r.push(2999);
  EXPECT_EQ(facebook::join_pause_ms(r), 2999u);
  EXPECT_EQ(r.draws().at(0), (std::pair<std::int64_t, std::int64_t>{1500, 2999}));
}

} // namespace

namespace {

// Takes the whole path from a page event to the stored account. The hooks must be installed before
// the event is sent, since they connect the general bridge event to the Facebook status code; the
// account id comes from the window label "zalo-a1".
TEST(StatusHook, FacebookStatusEventsReachTheAccountRow) {
  fbtest::Env env;
  env.account("a1", "facebook", std::nullopt, std::nullopt);
  lib::install_fbposts_hooks();
  // The event leaves out loginPage and checkpoint, and missing flags count as false.
  auto r = accounts::bridge_event(*env.state, "zalo-a1", "status",
                                  runtime::json{{"loggedIn", true}, {"fbName", "Lan"}, {"fbProfileId", "7"}});
  ASSERT_TRUE(r);
  auto row = env.state->with_db([&](db::Connection& c) { return **db::get_account(c, "a1"); });
  EXPECT_EQ(row.status, "logged_in");
  EXPECT_EQ(row.fb_profile_id, std::optional<std::string>("7"));
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 1u);
  // The raw event is still passed on once, in addition to the change notice that the hook causes.
  EXPECT_EQ(env.shell.events().count("bridge-event"), 1u);
}

} // namespace
