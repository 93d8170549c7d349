// A start page that failed to load: the page shown in its place, the status
// the UI polls, and the loads that follow by themselves.
#include <thread>

#include "bridge/bridge.hpp"
#include "fixture.hpp"

namespace {

using bt::Env;
using runtime::json;
using support::PageReply;
using F = shell::PageLoad::Failure;

constexpr const char* kStart = "https://chat.zalo.me/";
// How long a load that should not come is given to show up.
constexpr std::chrono::milliseconds kShortWhile{800};

shell::PageLoad refused(const std::string& url = kStart) {
  return {.label = "zalo-a1",
          .url = url,
          .failure = F::connection_refused,
          .detail = "Could not connect to chat.zalo.me: Connection refused"};
}
shell::PageLoad arrived(const std::string& url, int status = 200, bool by_user = false) {
  return {.label = "zalo-a1", .url = url, .http_status = status, .user_started = by_user};
}

struct LoadEnv : Env {
  std::string id;
  explicit LoadEnv(const std::string& kind = "zalo") : id(kind == "zalo" ? "a1" : "f1") {
    auto a = add_row(id, kind);
    bridge::watch_page_loads(st());
    EXPECT_TRUE(bridge::open_account_window(st(), a));
    shell.clear_calls();
  }
  // Reload tasks still asleep end before the runtime goes: the view closes
  // (so they load nothing) and the clock passes every pause.
  ~LoadEnv() {
    bridge::close_account_window(st(), id);
    for (int i = 0; i < 2000 && sleeper.pending() > 0; ++i) {
      sleeper.advance_ms(3'600'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(sleeper.pending(), 0u);
  }
  // The engine's report of a load; a failure's reload task is asleep by the
  // time this returns (so the clock can be moved past its pause).
  std::optional<std::string> report(const shell::PageLoad& load) {
    const auto before = sleeper.requested().size();
    auto shown = shell.page_load(load);
    if (shown) {
      EXPECT_TRUE(support::eventually([&] { return sleeper.requested().size() != before; }));
    }
    return shown;
  }
  std::size_t loads() { return shell.calls("load_url").size(); }
  // Moves the clock by `ms` once the reload task sleeps.
  void pass_ms(std::int64_t ms) {
    ASSERT_TRUE(sleeper.wait_for_pending(1));
    sleeper.advance_ms(ms);
  }
  // Whether `n` loads were asked for within `within` of real time: a load
  // that should come is waited for generously, one that should not is given
  // a short while to show up.
  bool loads_come(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    return support::eventually([&] { return loads() >= n; }, within);
  }
  // zalo_status of the account.
  json status() {
    auto r = run(accounts::zalo_status(st(), "a1"));
    EXPECT_TRUE(r);
    return r ? json::parse(r->dump()) : json();
  }
};

TEST(PageLoad, PausesGrowThenStayAtFiveMinutes) {
  const std::uint64_t want[] = {5'000, 15'000, 60'000, 300'000, 300'000, 300'000};
  for (std::uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(bridge::reload_pause_ms(n), want[n - 1]) << n;
}

TEST(PageLoad, RefusedStartPageIsShownInVietnameseAndLoadedAgainUntilItArrives) {
  LoadEnv e;
  auto page = e.shell.attach_page("zalo-a1");
  page->on("status", PageReply::ok(json{{"loggedIn", true}, {"host", "chat.zalo.me"}}));

  const auto shown = e.report(refused());
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("Không tải được trang Zalo"), std::string::npos);
  EXPECT_NE(shown->find("máy chủ chat.zalo.me từ chối kết nối"), std::string::npos);
  EXPECT_NE(shown->find("5 giây"), std::string::npos);

  // The status answers from the failure at once, without asking the page.
  auto st = e.status();
  EXPECT_EQ(st["windowOpen"], true);
  EXPECT_EQ(st["loggedIn"], false);
  EXPECT_EQ(st["url"], kStart);
  const std::string text = "Không tải được trang Zalo: máy chủ chat.zalo.me từ chối kết nối. Tự tải lại sau 5 giây.";
  EXPECT_EQ(st["error"],
            "Không tải được trang Zalo: máy chủ chat.zalo.me từ chối kết nối (Could not connect to chat.zalo.me: "
            "Connection refused). Tự tải lại sau 5 giây.");
  EXPECT_EQ(st["loadError"],
            (json{{"text", text},
                  {"reason", "máy chủ chat.zalo.me từ chối kết nối"},
                  {"detail", "Could not connect to chat.zalo.me: Connection refused"},
                  {"failures", 1},
                  {"reloadInSecs", 5}}));
  EXPECT_TRUE(page->calls("status").empty());

  // 5 s later the start page is loaded again; while it loads the status says so.
  e.pass_ms(4'999);
  EXPECT_FALSE(e.loads_come(1, kShortWhile));
  e.pass_ms(1);
  ASSERT_TRUE(e.loads_come(1));
  ASSERT_EQ(e.loads(), 1u);
  EXPECT_EQ(e.shell.calls("load_url")[0].subject, "zalo-a1");
  EXPECT_EQ(e.shell.calls("load_url")[0].detail, kStart);
  EXPECT_EQ(e.status()["loadError"]["reloadInSecs"], nullptr);
  EXPECT_TRUE(e.status()["error"].get<std::string>().ends_with("Đang tải lại…"));

  // It fails again: the next pause is 15 s.
  ASSERT_TRUE(e.report(refused()));
  EXPECT_EQ(e.status()["loadError"]["failures"], 2);
  EXPECT_EQ(e.status()["loadError"]["reloadInSecs"], 15);
  e.pass_ms(14'000);
  EXPECT_FALSE(e.loads_come(2, kShortWhile));
  EXPECT_EQ(e.loads(), 1u);
  e.pass_ms(1'000);
  ASSERT_TRUE(e.loads_come(2));
  ASSERT_EQ(e.loads(), 2u);

  // The page arrives: the status is the page's own again, and no load follows.
  EXPECT_FALSE(e.report(arrived(kStart)));
  EXPECT_EQ(e.status()["loggedIn"], true);
  EXPECT_EQ(page->calls("status").size(), 1u);
  EXPECT_EQ(e.sleeper.pending(), 0u);
  EXPECT_EQ(e.loads(), 2u);
}

TEST(PageLoad, LoadsThatAreLeftAlone) {
  struct Case {
    const char* what;
    shell::PageLoad load;
  };
  const Case cases[] = {
      {"the user's own navigation on the site",
       {.label = "zalo-a1", .url = "https://chat.zalo.me/x", .failure = F::timed_out, .user_started = true}},
      {"an error page the user navigated to", arrived("https://chat.zalo.me/missing", 404, true)},
      {"another site's error status", arrived("https://id.zalo.me/", 503)},
      {"a page that is not on the web", {.label = "zalo-a1", .url = "about:blank", .failure = F::other}},
      {"the UI's own view", {.label = "ui", .url = kStart, .failure = F::connection_refused}},
      {"a view this program does not know", {.label = "zalo-b2", .url = kStart, .failure = F::connection_refused}},
  };
  for (const auto& c : cases) {
    LoadEnv e;
    EXPECT_FALSE(e.report(c.load)) << c.what;
    EXPECT_FALSE(bridge::page_load_trouble(e.st(), "a1")) << c.what;
    EXPECT_EQ(e.sleeper.pending(), 0u) << c.what;
  }
}

TEST(PageLoad, LoginPageOfAnotherHostThatCannotBeReachedLoadsTheStartPageAgain) {
  LoadEnv e;
  ASSERT_TRUE(e.report({.label = "zalo-a1", .url = "https://id.zalo.me/account?continue=x",
                                 .failure = F::name_not_resolved, .detail = "Error resolving “id.zalo.me”"}));
  EXPECT_EQ(bridge::page_load_trouble(e.st(), "a1")->reason,
            "không tìm thấy máy chủ id.zalo.me, hãy kiểm tra kết nối mạng");
  e.pass_ms(5'000);
  ASSERT_TRUE(e.loads_come(1));
  ASSERT_EQ(e.loads(), 1u);
  EXPECT_EQ(e.shell.calls("load_url")[0].detail, kStart);
}

TEST(PageLoad, ReasonsInVietnamese) {
  struct Case {
    shell::PageLoad load;
    const char* reason;
  };
  const Case cases[] = {
      {{.url = kStart, .failure = F::name_not_resolved, .detail = "Error resolving “chat.zalo.me”"},
       "không tìm thấy máy chủ chat.zalo.me, hãy kiểm tra kết nối mạng"},
      {{.url = kStart, .failure = F::network_unreachable}, "máy không có kết nối mạng"},
      {{.url = kStart, .failure = F::timed_out}, "máy chủ chat.zalo.me không trả lời"},
      {{.url = kStart, .failure = F::tls}, "không tạo được kết nối an toàn tới chat.zalo.me"},
      {{.url = kStart, .failure = F::other}, "lỗi mạng"},
      {{.url = "https://CHAT.zalo.me/", .http_status = 502}, "máy chủ chat.zalo.me trả lỗi HTTP 502"},
  };
  for (const auto& c : cases) {
    LoadEnv e;
    auto load = c.load;
    load.label = "zalo-a1";
    ASSERT_TRUE(e.report(load)) << c.reason;
    auto t = bridge::page_load_trouble(e.st(), "a1");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->reason, c.reason);
    EXPECT_EQ(t->detail, load.http_status ? "" : load.detail);
  }
}

TEST(PageLoad, FacebookPageIsNamedAndTheEnginesWordsAreEscaped) {
  LoadEnv e("facebook");
  const auto shown = e.report({.label = "zalo-f1",
                                        .url = "https://www.facebook.com/",
                                        .failure = F::other,
                                        .detail = "<script>alert(1)</script> & \"x\""});
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("Không tải được trang Facebook"), std::string::npos);
  EXPECT_EQ(shown->find("<script"), std::string::npos);
  EXPECT_NE(shown->find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;"), std::string::npos);
  EXPECT_EQ(bridge::page_load_trouble(e.st(), "f1")->text, "Không tải được trang Facebook: lỗi mạng. Tự tải lại sau 5 giây.");
}

// The UI's page calls (the Facebook tab's "Trang chủ", ...) to a page that
// failed to load answer at once with the failure; the page is not asked.
TEST(PageLoad, APageCallToAPageThatFailedToLoadAnswersWithTheFailure) {
  LoadEnv e("facebook");
  auto page = e.shell.attach_page("zalo-f1");
  page->on("navigate", PageReply::ok(json{{"ok", true}}));
  ASSERT_TRUE(e.report({.label = "zalo-f1", .url = "https://m.facebook.com/", .failure = F::name_not_resolved}));
  const auto before = e.sleeper.requested().size();
  auto f = e.start(accounts::zalo_call(e.st(), "f1", "navigate", json{{"url", "https://m.facebook.com/groups/joins/"}},
                                       std::nullopt));
  // at once: the clock does not move
  ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5)));
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Không tải được trang Facebook: không tìm thấy máy chủ m.facebook.com, hãy kiểm tra kết nối mạng. "
            "Tự tải lại sau 5 giây.");
  EXPECT_TRUE(page->calls("navigate").empty());
  EXPECT_EQ(e.sleeper.requested().size(), before) << "nothing was waited for";

  // once a page arrives, the calls reach it again
  e.report({.label = "zalo-f1", .url = "https://m.facebook.com/", .http_status = 200});
  auto ok = e.run(accounts::zalo_call(e.st(), "f1", "navigate", json{{"url", "https://m.facebook.com/"}}, std::nullopt));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(page->calls("navigate").size(), 1u);
}

TEST(PageLoad, ClosingTheViewOrAPageArrivingEndsTheReloads) {
  for (const bool close : {true, false}) {
    LoadEnv e;
    ASSERT_TRUE(e.report(refused()));
    if (close) bridge::close_account_window(e.st(), "a1");
    // Our own page arriving is not the start page arriving.
    else EXPECT_FALSE(e.report(arrived("about:blank", 0)));
    if (!close) {
      EXPECT_FALSE(e.report(arrived("https://id.zalo.me/login")));
    }
    EXPECT_FALSE(bridge::page_load_trouble(e.st(), "a1"));
    e.pass_ms(5'000);
    EXPECT_FALSE(e.loads_come(1, kShortWhile)) << (close ? "closed" : "arrived");
  }
}

TEST(PageLoad, ReopenedViewStartsAFreshRun) {
  LoadEnv e;
  ASSERT_TRUE(e.report(refused()));
  ASSERT_TRUE(e.report(refused()));
  ASSERT_TRUE(e.report(refused()));
  EXPECT_EQ(bridge::page_load_trouble(e.st(), "a1")->failures, 3u);
  bridge::close_account_window(e.st(), "a1");
  ASSERT_TRUE(bridge::open_account_window(e.st(), *e.row("a1")));
  ASSERT_TRUE(e.report(refused()));
  EXPECT_EQ(bridge::page_load_trouble(e.st(), "a1")->failures, 1u);
  EXPECT_EQ(bridge::page_load_trouble(e.st(), "a1")->reload_in_secs, 5);
}

} // namespace
