// Page events, quick-reply fills and waiting for a ready page.
#include <atomic>
#include <thread>

#include "../bridge/fixture.hpp"
#include "accounts/readiness.hpp"
#include "bridge/bridge.hpp"
#include "db/kv.hpp"

namespace {

using bt::Env;
using runtime::json;
using support::PageReply;

// Hooks that count what the router hands over; reset for every test.
struct HookCounts {
  // Atomic, so that a hook running on a worker thread can count while the test thread reads.
  std::atomic<int> syncs{0}, pushes{0}, fb{0}, bar{0};
};

// Installs counting hooks for the life of one test. The hooks are set for the whole process and
// not for one state, so a second RouterEnv replaces the hooks of the first.
struct RouterEnv : Env {
  std::shared_ptr<HookCounts> n = std::make_shared<HookCounts>();
  RouterEnv() {
    accounts::PageHooks h;
    // The hooks hold their own reference to the counters and never the RouterEnv itself, so a copy
    // of a hook stays valid even after this object is gone.
    auto counts = n;
    h.start_contact_sync = [counts](app::AppState&, const std::string&) { ++counts->syncs; };
    h.push_quick_replies = [counts](app::AppState&, const std::string&) { ++counts->pushes; };
    h.apply_facebook_status = [counts](app::AppState&, const std::string&, const json&) { ++counts->fb; };
    h.conversation_bar = [counts](app::AppState&, const std::string&, const std::string& kind, const json&) {
      // The returned value tells the router whether the event was taken. A taken event is not
      // forwarded to the UI as "bridge-event".
      const bool mine = kind == "thread-open" || kind == "note-save" || kind == "autoreply-set" ||
                        kind == "schedule" || kind == "export";
      if (mine) ++counts->bar;
      return mine;
    };
    h.render_quick_reply = [](app::AppState&, const std::string&, const std::string& id,
                              const std::string& thread) -> std::optional<std::string> {
      // "t1" is the only known template; nullopt stands for an unknown one, and then nothing is
      // filled in.
      if (id != "t1") return std::nullopt;
      return "Chào " + thread;
    };
    accounts::set_page_hooks(std::move(h));
  }
  // This body runs before the base Env is torn down, so the hooks are already cleared when the
  // state goes.
  ~RouterEnv() { accounts::set_page_hooks({}); }

  void event(const std::string& label, const std::string& kind, const json& payload) {
    auto r = accounts::bridge_event(st(), label, kind, payload);
    // The router answers null for every event a test sends, also for those it ignores. A failed
    // ASSERT here leaves only this helper, and the test goes on.
    ASSERT_TRUE(r && r->is_null());
  }
  std::size_t changed() { return shell.events().count("accounts-changed"); }
  std::size_t forwarded() { return shell.events().count("bridge-event"); }
};

// It takes both fields to mean logged out: loggedIn false on the host id.zalo.me. The same false
// on chat.zalo.me is a page still loading and changes nothing.
const json kQr = {{"loggedIn", false}, {"host", "id.zalo.me"}};
const json kLoggedIn = {{"loggedIn", true}, {"host", "chat.zalo.me"}, {"zaloName", "Lan"}, {"zaloAvatar", "a.png"}};

TEST(Router, QrHostMarksLoggedOutOnce) {
  RouterEnv e;
  e.add_row("a1", "zalo", "logged_in");
  e.event("zalo-a1", "status", kQr);
  EXPECT_EQ(e.row("a1")->status, "logged_out");
  EXPECT_EQ(e.changed(), 1u);
  // The status is already logged_out, so no second change is announced, but the event is still
  // forwarded: one change, two forwards.
  e.event("zalo-a1", "status", kQr);
  EXPECT_EQ(e.changed(), 1u);
  EXPECT_EQ(e.forwarded(), 2u);
}

TEST(Router, LoadingPageChangesNothing) {
  RouterEnv e;
  e.add_row("a1", "zalo", "logged_in");
  // A false on the chat host, the string "true" in place of a boolean, null and an array: none may
  // change the row or its last-seen time, and none may make the router fail.
  for (const json& p : {json{{"loggedIn", false}, {"host", "chat.zalo.me"}}, json{{"loggedIn", "true"}}, json(nullptr),
                        json::array({1})}) {
    e.event("zalo-a1", "status", p);
  }
  EXPECT_EQ(e.row("a1")->status, "logged_in");
  EXPECT_FALSE(e.row("a1")->last_seen);
  EXPECT_EQ(e.changed(), 0u);
}

TEST(Router, FirstLoginStartsOneSyncAndStoresNameAndAvatar) {
  RouterEnv e;
  e.add_row("a1");
  e.event("zalo-a1", "ready", kLoggedIn);
  auto row = e.row("a1");
  EXPECT_EQ(row->status, "logged_in");
  EXPECT_EQ(row->zalo_name, "Lan");
  EXPECT_EQ(row->avatar, "a.png");
  // Stored in whole seconds, hence the division of the fake clock's milliseconds by 1000.
  EXPECT_EQ(row->last_seen, e.clock.now_millis() / 1000);
  EXPECT_EQ(e.n->syncs.load(), 1);
  EXPECT_EQ(e.n->pushes.load(), 1);
  // The row is already logged_in, so these two neither start another sync nor announce a change.
  // Only the move into logged_in does that.
  e.event("zalo-a1", "status", kLoggedIn);
  e.event("zalo-a1", "status", kLoggedIn);
  EXPECT_EQ(e.n->syncs.load(), 1);
  EXPECT_EQ(e.changed(), 1u);

  // Already synced: a new login starts none.
  RouterEnv f;
  // From here on the hooks of f are installed, so e's counters no longer move; they have all been
  // checked above.
  f.add_row("b1");
  ASSERT_TRUE(f.st().with_db([](db::Connection& c) { return db::kv_put(c, "contacts_synced:b1", "1"); }));
  f.event("zalo-b1", "ready", kLoggedIn);
  EXPECT_EQ(f.n->syncs.load(), 0);
  EXPECT_EQ(f.changed(), 1u);
}

TEST(Router, EventForAnAccountWithoutRowChangesNothingButIsForwarded) {
  RouterEnv e;
  e.event("zalo-ghost", "ready", kLoggedIn);
  e.event("zalo-ghost", "status", kQr);
  // Forwarding does not depend on a row: both events reach the UI, but no row is created and no
  // sync starts.
  EXPECT_EQ(e.changed(), 0u);
  EXPECT_EQ(e.n->syncs.load(), 0);
  EXPECT_EQ(e.forwarded(), 2u);
  EXPECT_FALSE(e.row("ghost"));
}

TEST(Router, FacebookStatusGoesToItsHandlerAndIsForwarded) {
  RouterEnv e;
  e.add_row("f1", "facebook");
  e.event("zalo-f1", "ready", json{{"loggedIn", true}});
  e.event("zalo-f1", "quick-reply", json{{"id", "t1"}, {"thread", "X"}});
  // Only "ready" reaches the Facebook hook. The row stays "new" because this hook merely counts,
  // and the zalo path that would set the status is not taken. The quick reply runs no script in
  // the page.
  EXPECT_EQ(e.n->fb.load(), 1);
  EXPECT_EQ(e.n->pushes.load(), 0);
  EXPECT_EQ(e.row("f1")->status, "new");
  EXPECT_EQ(e.forwarded(), 2u);
  EXPECT_TRUE(e.shell.evals("").empty());
}

TEST(Router, ConversationBarKindsAreNotForwardedOthersAreWithAccountAndTime) {
  RouterEnv e;
  e.add_row("a1");
  e.event("zalo-a1", "thread-open", json{{"id", "c1"}});
  EXPECT_EQ(e.n->bar.load(), 1);
  EXPECT_EQ(e.forwarded(), 0u);
  const json progress = {{"phase", "load"}, {"done", 3}, {"total", 9}};
  // The conversation bar hook does not claim this kind, so it is forwarded, wrapped with the
  // account id from the label and the time in seconds.
  e.event("zalo-a1", "members-progress", progress);
  const auto ev = e.shell.events().payloads("bridge-event");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (json{{"accountId", "a1"}, {"kind", "members-progress"}, {"payload", progress},
                         {"t", e.clock.now_millis() / 1000}}));
}

TEST(Router, QuickReplyFillsTheComposerOnlyForAKnownTemplate) {
  RouterEnv e;
  e.add_row("a1");
  e.open_view("a1");
  auto page = e.shell.attach_page("zalo-a1");
  page->on("fillComposer", PageReply::ok(true));
  // The unknown template is forwarded like the known one but renders to nothing, so of two events
  // only "t1" leads to a fillComposer call.
  e.event("zalo-a1", "quick-reply", json{{"id", "nope"}, {"thread", "An"}});
  e.event("zalo-a1", "quick-reply", json{{"id", "t1"}, {"thread", "An"}});
  EXPECT_EQ(e.forwarded(), 2u);
  EXPECT_TRUE(support::eventually([&] { return !page->calls("fillComposer").empty(); }));
  const auto calls = page->calls("fillComposer");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params, (json{{"text", "Chào An"}}));
}

TEST(Router, FailedQuickReplyIsLogged) {
  RouterEnv e;
  bt::LogCapture log("accounts");
  e.add_row("a1");
  accounts::fill_quick_reply(e.st(), "a1", "x"); // no view
  // The fill runs in the background and returns no result to the caller, so the log is the only
  // place where its failure shows. It is polled first and then checked for exactly one line.
  EXPECT_TRUE(support::eventually([&] { return log.count("quick reply: ") > 0; }));
  EXPECT_EQ(log.count("quick reply: Cửa sổ Zalo của tài khoản này chưa mở."), 1u);
}

TEST(Router, LabelsWithoutThePrefixAreIgnoredEntirely) {
  RouterEnv e;
  e.add_row("a1", "zalo", "logged_in");
  // The prefix match is case-sensitive, so "Zalo-a1" is ignored too. The QR payload would
  // otherwise have logged a1 out.
  for (const char* label : {"ui", "main", "Zalo-a1", ""}) e.event(label, "status", kQr);
  EXPECT_EQ(e.row("a1")->status, "logged_in");
  EXPECT_EQ(e.forwarded(), 0u);
}

// ---- waiting for a ready page

struct WaitEnv : Env {
  records::Account acc;
  std::shared_ptr<support::FakePage> page;
  WaitEnv() {
    acc = add_row("a1");
    open_view("a1");
    page = shell.attach_page("zalo-a1");
  }
  // Runs the wait to its end by moving the fake clock, for tests where the page never becomes
  // ready. The 1 ms, 50 ms and 60 s limits here are real time; only advance_ms moves the time the
  // wait measures.
  std::expected<void, std::string> wait_to_end() {
    auto f = start(accounts::wait_zalo_ready(st(), acc, {}));
    // One second of the clock per step, and only while the wait sleeps: on a
    // busy machine a step never passes a poll that has not begun its sleep.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bt::ready(f, std::chrono::milliseconds(1)) && std::chrono::steady_clock::now() < give_up)
      if (sleeper.wait_for_pending(1, std::chrono::milliseconds(50))) sleeper.advance_ms(1000);
    EXPECT_TRUE(bt::ready(f, std::chrono::seconds(5)));
    return f.get();
  }
};

TEST(WaitReady, LoggedInAtOnceWithoutPause) {
  WaitEnv e;
  e.page->on("status", PageReply::ok(json{{"loggedIn", true}}));
  auto r = e.run(accounts::wait_zalo_ready(e.st(), e.acc, {}));
  EXPECT_TRUE(r);
  EXPECT_TRUE(e.sleeper.requested().empty());
}

TEST(WaitReady, QrHostFailsAtOnce) {
  WaitEnv e;
  e.page->on("status", PageReply::ok(kQr));
  auto r = e.run(accounts::wait_zalo_ready(e.st(), e.acc, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Tài khoản chưa đăng nhập (đang ở trang QR)");
  // page_need decides from the error text, so changing this message can also change what the user
  // is asked to do.
  EXPECT_EQ(accounts::page_need(e.acc, r.error()), accounts::PageNeed::login);
}

TEST(WaitReady, DetailOfTheLastStateAfterTheBudget) {
  const std::string tail =
      "). Nếu Zalo đang tải, thử lại sau; nếu không, mở tab Zalo của tài khoản để xem trang đang hiện gì.";
  const std::string head = "Cửa sổ Zalo không sẵn sàng sau 60s (";
  struct Case {
    std::optional<json> answer; // none: the page never answers
    std::string detail;
    bool load_refused = false; // the start page could not be loaded
  };
  // The string "true" does not count as logged in, so the first page is never ready. Missing host
  // and readyState show as "?", a missing title as an empty one.
  const Case cases[] = {
      {json{{"loggedIn", "true"}, {"host", "chat.zalo.me"}, {"readyState", "complete"}, {"title", "Zalo"}},
       "trang chat.zalo.me (complete), tiêu đề \"Zalo\", chưa thấy khung chat"},
      {json::object(), "trang ? (?), tiêu đề \"\", chưa thấy khung chat"},
      {std::nullopt, "bridge không trả lời: Bridge không trả lời sau 3s (method status). Trang Zalo có thể chưa "
                     "tải xong hoặc chưa đăng nhập."},
      // A page that could not be loaded says so, not that it is logged out.
      {std::nullopt, "trang chưa tải được: máy chủ chat.zalo.me từ chối kết nối", true},
  };
  for (const auto& c : cases) {
    WaitEnv e;
    if (c.load_refused) {
      // Tracking and watching are set up before the refused load is reported, so that it is
      // noticed. The expected detail is the app's own Vietnamese text, not the English one passed
      // in.
      bridge::track_page_loads(e.st(), "a1", "https://chat.zalo.me/", false);
      bridge::watch_page_loads(e.st());
      ASSERT_TRUE(e.shell.page_load({.label = "zalo-a1",
                                     .url = "https://chat.zalo.me/",
                                     .failure = shell::PageLoad::Failure::connection_refused,
                                     .detail = "Could not connect to chat.zalo.me: Connection refused"}));
    }
    if (c.answer) e.page->on("status", PageReply::ok(*c.answer));
    else e.page->on("status", PageReply::silence());
    auto r = e.wait_to_end();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), head + c.detail + tail);
    EXPECT_EQ(accounts::page_need(e.acc, r.error()), accounts::PageNeed::network);
    // An answered poll costs only the one-second pause, so 60 s hold about 60 polls. A silent one
    // costs the 3 s timeout plus the pause, and 60 / 4 gives 15. One more is allowed for a poll at
    // the very end.
    const auto polls = e.page->calls("status").size();
    EXPECT_GE(polls, c.answer ? 60u : 15u);
    EXPECT_LE(polls, c.answer ? 61u : 16u);
  }
}

TEST(WaitReady, MissingViewIsOpenedOrItsErrorReturned) {
  Env e;
  auto acc = e.add_row("a1");
  e.shell.set_main_window(false);
  // With no view the wait first tries to open one. That fails without a main window, so its error
  // is returned unchanged and no script is run.
  auto r = e.run(accounts::wait_zalo_ready(e.st(), acc, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cửa sổ chính chưa sẵn sàng");
  EXPECT_EQ(accounts::page_need(acc, r.error()), accounts::PageNeed::window);
  EXPECT_TRUE(e.shell.calls("eval").empty());
}

} // namespace
