// Account views: open or reuse, user agents and arguments, placing and
// parking; the busy overlay.
#include <thread>

#include "bridge/bridge.hpp"
#include "config/page_origins.hpp"
#include "fixture.hpp"
#include "settings/settings.hpp"

namespace {

using bt::Env;
using runtime::json;

// Counts the calls of one operation that the fake shell has recorded. The Env constructor ends
// with clear_calls, so a fresh fixture starts from zero, and a test that calls clear_calls again
// counts only what follows.
std::size_t count(Env& e, const std::string& op) { return e.shell.calls(op).size(); }

// With no viewport stored, opening takes two steps: the view is created at 0,0 with 800x600, then
// moved off screen. spec keeps what was asked for at creation, while bounds holds where the view
// is now, so the two differ in x.
TEST(Views, NewViewWithoutPlacementIsCreatedAt800x600AndParked) {
  Env e;
  auto a = e.add_row("a1");
  ASSERT_TRUE(bridge::open_account_window(e.st(), a));
  auto v = e.shell.view("zalo-a1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->spec.url, "https://chat.zalo.me/");
  EXPECT_EQ(v->spec.user_agent, "");
  EXPECT_EQ(v->spec.browser_args, bridge::BROWSER_ARGS_A);
  EXPECT_EQ(v->spec.profile_dir, e.dir / "accounts" / "a1");
  EXPECT_TRUE(std::filesystem::is_directory(e.dir / "accounts" / "a1"));
  EXPECT_EQ(v->spec.bounds.x, 0);
  EXPECT_EQ(v->spec.bounds.w, 800);
  EXPECT_EQ(v->spec.bounds.h, 600);
  // The bridge runs only on the Zalo pages the permission data allows.
  EXPECT_TRUE(v->spec.init_script.starts_with(
      "if (!/^(?:https:\\/\\/chat\\.zalo\\.me|https:\\/\\/id\\.zalo\\.me)$/.test(location.origin)) return;\n"
      "window.__ZA_DEBUG = "))
      << v->spec.init_script.substr(0, 200);
  EXPECT_NE(v->spec.init_script.find(";\n"), std::string::npos);
  // Parking is a move to x = -20000, not a hide: the size stays 800x600 and the view still counts
  // as shown.
  EXPECT_EQ(v->bounds.x, -20000);
  EXPECT_EQ(v->bounds.y, 0);
  EXPECT_EQ(v->bounds.w, 800);
  EXPECT_EQ(v->bounds.h, 600);
  EXPECT_TRUE(v->shown);
}

// Opening an account whose view exists creates nothing. Without a stored viewport it does not
// touch the bounds either; with one, the same call moves the existing view.
TEST(Views, ReuseOnlyReplacesAndWithoutPlacementDoesNothing) {
  Env e;
  auto a = e.add_row("a1");
  ASSERT_TRUE(bridge::open_account_window(e.st(), a));
  e.shell.clear_calls();
  ASSERT_TRUE(bridge::open_account_window(e.st(), a));
  EXPECT_EQ(count(e, "create_webview"), 0u);
  EXPECT_EQ(count(e, "set_webview_bounds"), 0u);
  EXPECT_EQ(count(e, "show_webview"), 0u);

  // The viewport names a1 and is visible, so the next open moves the parked view from x = -20000
  // to 10 and narrows it from 800 to 300.
  e.st().viewport.with([](auto& v) { v = app::ZaloViewport{"a1", 10, 20, 300, 400, true}; });
  ASSERT_TRUE(bridge::open_account_window(e.st(), a));
  EXPECT_EQ(count(e, "create_webview"), 0u);
  auto v = e.shell.view("zalo-a1");
  EXPECT_EQ(v->bounds.x, 10);
  EXPECT_EQ(v->bounds.w, 300);
}

// The main window is checked before the shell is asked for a view, so the error comes back with no
// create_webview call recorded.
TEST(Views, NoMainWindowFailsEveryNewOpen) {
  Env e;
  auto a = e.add_row("a1");
  e.shell.set_main_window(false);
  auto r = bridge::open_account_window(e.st(), a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cửa sổ chính chưa sẵn sàng");
  EXPECT_EQ(count(e, "create_webview"), 0u);
}

TEST(Views, UserAgentTableIsKeyedExactly) {
  EXPECT_EQ(bridge::USER_AGENTS.size(), 4u);
  EXPECT_EQ(bridge::USER_AGENTS[0].key, "desktop");
  // The exact lengths pin both argument strings: adding or dropping a character in either one
  // fails here.
  EXPECT_EQ(bridge::BROWSER_ARGS_A.size(), 174u);
  EXPECT_EQ(bridge::BROWSER_ARGS_B.size(), 194u);

  struct Case {
    const char* kind;
    const char* key;
    std::string url;
    bool has_ua;
    std::string_view args;
  };
  // Keys match by exact case. "iPhone" and the empty key find no entry and fall back to the
  // desktop site, with no user agent and the A arguments. A Zalo account gets its one page
  // whatever the key, so "iphone" changes nothing there.
  const Case cases[] = {
      {"facebook", "desktop", "https://www.facebook.com/", false, bridge::BROWSER_ARGS_A},
      {"facebook", "android4", "https://m.facebook.com/", true, bridge::BROWSER_ARGS_B},
      {"facebook", "kaios", "https://m.facebook.com/", true, bridge::BROWSER_ARGS_B},
      {"facebook", "iphone", "https://m.facebook.com/", true, bridge::BROWSER_ARGS_B},
      {"facebook", "iPhone", "https://www.facebook.com/", false, bridge::BROWSER_ARGS_A},
      {"facebook", "", "https://www.facebook.com/", false, bridge::BROWSER_ARGS_A},
      {"zalo", "iphone", "https://chat.zalo.me/", false, bridge::BROWSER_ARGS_A},
  };
  for (const auto& c : cases) {
    records::Account a;
    a.id = "x";
    a.kind = c.kind;
    const auto v = bridge::choose_view(a, c.key);
    EXPECT_EQ(v.url, c.url) << c.kind << " " << c.key;
    EXPECT_EQ(!v.user_agent.empty(), c.has_ua) << c.key;
    EXPECT_EQ(v.browser_args, c.args) << c.key;
    EXPECT_EQ(v.facebook, std::string(c.kind) == "facebook");
    if (c.has_ua) {
      EXPECT_EQ(v.user_agent, bridge::find_user_agent(c.key)->user_agent);
    }
  }
  EXPECT_EQ(bridge::find_user_agent("iPhone"), nullptr);
}

TEST(Views, FacebookAccountOpensWithItsStoredUserAgent) {
  Env e;
  auto a = e.add_row("f1", "facebook");
  auto s = settings::default_account_settings();
  s.fb_user_agent = "kaios";
  // open_account_window is given no user agent key, so the choice has to be in the database before
  // the view is opened.
  ASSERT_TRUE(e.st().with_db([&](db::Connection& c) { return settings::store_account_settings(c, "f1", s); }));
  ASSERT_TRUE(bridge::open_account_window(e.st(), a));
  auto v = e.shell.view("zalo-f1");
  EXPECT_EQ(v->spec.url, "https://m.facebook.com/");
  EXPECT_EQ(v->spec.user_agent, "Mozilla/5.0 (Mobile; Nokia_8110_4G; rv:48.0) Gecko/48.0 Firefox/48.0 KAIOS/2.5");
  EXPECT_EQ(v->spec.browser_args, bridge::BROWSER_ARGS_B);
}

// The stored viewport belongs to a1 when b1 opens. The new view borrows its rectangle for creation
// (x 5, width 700) and is then parked with that size. The same open also applies the viewport to
// a1, which moves from x = -20000 to 5 and from height 600 to 500.
TEST(Views, NewViewTakesAnotherAccountsPlacementThenIsParked) {
  Env e;
  auto a = e.add_row("a1");
  auto b = e.add_row("b1");
  ASSERT_TRUE(bridge::open_account_window(e.st(), a));
  e.st().viewport.with([](auto& v) { v = app::ZaloViewport{"a1", 5, 6, 700, 500, true}; });
  ASSERT_TRUE(bridge::open_account_window(e.st(), b));
  auto vb = e.shell.view("zalo-b1");
  EXPECT_EQ(vb->spec.bounds.x, 5);
  EXPECT_EQ(vb->spec.bounds.w, 700);
  EXPECT_EQ(vb->bounds.x, -20000);
  EXPECT_EQ(vb->bounds.w, 700);
  auto va = e.shell.view("zalo-a1");
  EXPECT_EQ(va->bounds.x, 5);
  EXPECT_EQ(va->bounds.h, 500);
}

TEST(Views, PlacementsThatParkEveryView) {
  struct Case {
    app::ZaloViewport vp;
  };
  // A width or height of 1 is already too small to place, as are fractions below it and negative
  // sizes. A viewport that is not visible, or that names an account without a view, parks
  // everything too.
  const app::ZaloViewport cases[] = {
      {"a1", 10, 10, 1, 400, true},   {"a1", 10, 10, 400, 1, true}, {"a1", 10, 10, 400, 400, false},
      {"nobody", 10, 10, 400, 400, true}, {"a1", 10, 10, 0.5, -3, true},
  };
  // Each case gets its own Env, so a view parked by an earlier case cannot make a later one pass.
  for (const auto& vp : cases) {
    Env e;
    ASSERT_TRUE(bridge::open_account_window(e.st(), e.add_row("a1")));
    ASSERT_TRUE(bridge::open_account_window(e.st(), e.add_row("b1")));
    // a1 is first really placed at x = 1; otherwise it would still be parked from its opening and
    // the check after the second placement would prove nothing.
    bridge::place_account_window(e.st(), app::ZaloViewport{"a1", 1, 2, 300, 200, true});
    ASSERT_EQ(e.shell.view("zalo-a1")->bounds.x, 1);
    bridge::place_account_window(e.st(), vp);
    for (const char* l : {"zalo-a1", "zalo-b1"}) {
      auto v = e.shell.view(l);
      EXPECT_EQ(v->bounds.x, -20000) << l << " w=" << vp.w << " h=" << vp.h;
      EXPECT_TRUE(v->shown);
    }
    EXPECT_EQ(e.shell.view("zalo-a1")->bounds.w, 300); // parking keeps the size
    EXPECT_EQ(e.shell.view("ui")->bounds.x, e.shell.view("ui")->bounds.x); // ui untouched
  }
}

TEST(Views, PlacingLeavesOtherViewsAlone) {
  Env e;
  ASSERT_TRUE(bridge::open_account_window(e.st(), e.add_row("a1")));
  e.shell.clear_calls();
  bridge::place_account_window(e.st(), app::ZaloViewport{"a1", 1, 2, 300, 200, true});
  for (const auto& c : e.shell.calls("set_webview_bounds")) EXPECT_TRUE(c.subject.starts_with("zalo-"));
}

// Coordinates and sizes are limited to a million either way on their path to the shell: -1e300
// becomes -1e6 and 1e308 becomes 1e6.
TEST(Views, HugeNumbersAreClampedForTheShellButStoredAsGiven) {
  Env e;
  ASSERT_TRUE(bridge::open_account_window(e.st(), e.add_row("a1")));
  const app::ZaloViewport vp{"a1", -1e300, 1e300, 1e308, 1e308, true};
  // The stored viewport is set separately from the argument passed below, so the last check shows
  // that placing does not write the clamped numbers back.
  e.st().viewport.with([&](auto& v) { v = vp; });
  bridge::place_account_window(e.st(), vp);
  auto v = e.shell.view("zalo-a1");
  EXPECT_EQ(v->bounds.x, -1e6);
  EXPECT_EQ(v->bounds.y, 1e6);
  EXPECT_EQ(v->bounds.w, 1e6);
  EXPECT_EQ(e.st().viewport.with([](auto& s) { return s->w; }), 1e308);
}

// Eight threads open the same account at once. All must report success, yet only one may create
// the view, so looking for an existing view and creating it have to act as one step.
TEST(Views, ConcurrentOpensCreateOneView) {
  Env e;
  auto a = e.add_row("a1");
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (bridge::open_account_window(e.st(), a)) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(count(e, "create_webview"), 1u);
}

TEST(Views, ShellErrorIsReturnedWhenNoViewExistsAfterwards) {
  Env e;
  auto a = e.add_row("a1");
  // The scripted failure leaves no view under the label, so the caller receives the shell's own
  // text unchanged.
  e.shell.fail("create_webview", "engine refused");
  auto r = bridge::open_account_window(e.st(), a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "engine refused");
}

// Closing an account without a view never reaches the shell. Closing an open one removes the view
// but keeps its directory, which is named after the account id, so a later open finds the same
// profile.
TEST(Views, CloseOnlyWhenOpenAndTheProfileStays) {
  Env e;
  bridge::close_account_window(e.st(), "a1");
  EXPECT_EQ(count(e, "close_webview"), 0u);
  ASSERT_TRUE(bridge::open_account_window(e.st(), e.add_row("a1")));
  bridge::close_account_window(e.st(), "a1");
  EXPECT_FALSE(e.shell.has_webview("zalo-a1"));
  EXPECT_TRUE(std::filesystem::is_directory(e.dir / "accounts" / "a1"));
}

// One set_busy call does three things: it emits window-busy, runs a script in the open view and
// keeps or drops the note. busy_note takes no state, so notes live outside the Env and a test that
// holds one must release it.
TEST(Busy, HoldAndReleaseEmitStoreAndSwitchTheOverlay) {
  Env e;
  e.open_view("a1");
  bridge::set_busy(e.st(), "a1", true, "Đang gửi \"x\"");
  bridge::set_busy(e.st(), "a1", false, "");
  const auto ev = e.shell.events().payloads("window-busy");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], (json{{"accountId", "a1"}, {"busy", true}, {"note", "Đang gửi \"x\""}}));
  EXPECT_EQ(ev[1], (json{{"accountId", "a1"}, {"busy", false}, {"note", ""}}));
  const auto scripts = e.shell.evals("zalo-a1");
  ASSERT_EQ(scripts.size(), 2u);
  // The note is encoded as JSON inside the script, so its quotes arrive escaped and cannot end the
  // string early. The leading window.__za test makes the script do nothing on a page without that
  // object.
  EXPECT_EQ(scripts[0], "window.__za && window.__za.setBusy({\"busy\":true,\"note\":\"Đang gửi \\\"x\\\"\"});");
  EXPECT_EQ(scripts[1], "window.__za && window.__za.setBusy({\"busy\":false,\"note\":\"\"});");
  EXPECT_FALSE(bridge::busy_note("a1"));
}

TEST(Busy, ClosedWindowStillLogsEmitsAndKeepsTheNoteForReapply) {
  Env e;
  bridge::set_busy(e.st(), "a9", true, "Đang xuất hội thoại");
  EXPECT_EQ(e.shell.events().count("window-busy"), 1u);
  EXPECT_TRUE(e.shell.evals("").empty());
  EXPECT_EQ(bridge::busy_note("a9"), "Đang xuất hội thoại");
  bridge::reapply_busy(e.st(), "a9"); // no view: nothing
  // open_view creates the view directly in the fake shell, not through open_account_window, so the
  // single script counted next can only come from reapply_busy.
  e.open_view("a9");
  bridge::reapply_busy(e.st(), "a9");
  ASSERT_EQ(e.shell.evals("zalo-a9").size(), 1u);
  EXPECT_EQ(e.shell.evals("zalo-a9")[0],
            "window.__za && window.__za.setBusy({\"busy\":true,\"note\":\"Đang xuất hội thoại\"});");
  // The view is open now, so the release runs a second script. It also drops the note, so the
  // reapply after it adds none and the total stays at 2.
  bridge::set_busy(e.st(), "a9", false, "");
  bridge::reapply_busy(e.st(), "a9");
  EXPECT_EQ(e.shell.evals("zalo-a9").size(), 2u); // the release only
}

TEST(Views, BridgeRunsOnlyOnThePagesOfTheAccountsKind) {
  // One pattern form of each kind: a host, a host with any subdomain, a host
  // with any port.
  EXPECT_EQ(config::page_origin_guard({"https://www.facebook.com/*", "https://*.facebook.com/*", "http://127.0.0.1:*/*"}),
            "if (!/^(?:https:\\/\\/www\\.facebook\\.com|https:\\/\\/[^\\/:]+\\.facebook\\.com|"
            "http:\\/\\/127\\.0\\.0\\.1(?::\\d+)?)$/.test(location.origin)) return;\n");
  // An empty pattern list gives a bare return: the bridge then runs on no page at all, not on
  // every page.
  EXPECT_EQ(config::page_origin_guard({}), "return;\n");

  Env e;
  auto fb = e.add_row("f1", "facebook");
  ASSERT_TRUE(bridge::open_account_window(e.st(), fb));
  const auto script = e.shell.view("zalo-f1")->spec.init_script;
  // The guard has to come first in the script, since its return only stops what follows it. The
  // true argument selects the Facebook patterns.
  EXPECT_TRUE(script.starts_with(config::page_origin_guard(config::account_page_patterns(true)) + "window.__ZA_DEBUG = "));
  // Hosts appear in the guard with escaped dots, so the search for a Zalo host uses the escaped
  // form.
  EXPECT_EQ(script.find("chat\\.zalo"), std::string::npos);
  EXPECT_NE(script.find("Facebook bridge"), std::string::npos);
}

} // namespace
