/*
 * Checks the test doubles themselves: a fake shell with web views, scripted pages, tray and
 * desktop state, and a sleeper and clock driven by hand. A script given to shell.eval is parsed
 * into a bridge call, matched with the page's handler for that method, and answered through the
 * on_bridge_result callback. Delayed answers and sleeps end when the test advances the fake clock,
 * so the tests check the moment just before a deadline and the moment at it. The shell records
 * calls and events, and it can be told to fail an operation by name.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <tuple>
#include <vector>

#include "runtime/async.hpp"
#include "support/async_test.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"

using namespace std::chrono_literals;
using runtime::json;
using support::FakeShell;
using support::PageReply;

namespace {

// Builds the exact text that parse_bridge_script recognises, so the two must change together. The
// id and method are dumped as JSON strings, which adds the quotes and escapes; the params are
// pasted in as JSON, so a null becomes the word null.
std::string bridge_script(const std::string& id, const std::string& method, const json& params) {
  return "(function(){ if(!window.__za){ return; } window.__za.__handle(" + json(id).dump() + ", " +
         json(method).dump() + ", " + params.dump() + "); })();";
}

struct Reply {
  std::string id;
  bool ok;
  // The result when ok is true, otherwise the error text as a JSON string.
  json data;
  bool operator==(const Reply&) const = default;
};

// Collects what the fake pages answer, as bridge_result would receive it.
struct Replies {
  // Guards got between the callback that adds answers and a test that reads them.
  std::mutex mu;
  std::vector<Reply> got;
  // The callback keeps a pointer to this object, so no answer may be delivered after it is
  // destroyed.
  void hook(FakeShell& shell) {
    shell.on_bridge_result([this](const std::string& id, bool ok, const json& data) {
      std::lock_guard lock(mu);
      got.push_back({id, ok, data});
    });
  }
  // Returns a copy made under the lock, so the caller can compare it while new answers arrive.
  std::vector<Reply> all() {
    std::lock_guard lock(mu);
    return got;
  }
};

// The views differ only by label; ViewsByLabel relies on these bounds when it checks the recorded
// creation call.
shell::WebViewSpec account_view(const std::string& label) {
  shell::WebViewSpec spec;
  spec.label = label;
  spec.url = "https://chat.zalo.me/";
  spec.bounds = {10, 20, 300, 400};
  return spec;
}

} // namespace

TEST(BridgeScript, ParsesTheCallFormOnly) {
  // The text holds a quote and the script's own closing characters. A parser that searched for the
  // first ")" would cut the params short, so they have to be read as JSON.
  const auto call = support::parse_bridge_script(
      bridge_script("3f1c", "sendMessage", json{{"text", "a\"b); })();"}, {"n", 2}}));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "3f1c");
  EXPECT_EQ(call->method, "sendMessage");
  EXPECT_EQ(call->params, (json{{"text", "a\"b); })();"}, {"n", 2}}));
  EXPECT_EQ(support::parse_bridge_script(bridge_script("i", "status", nullptr))->params, nullptr);

  // Near misses that must not count as calls: no wrapper, no guard, a trailing blank, a missing
  // third argument, a numeric id, single quotes and an empty text.
  const std::string not_calls[] = {
      "window.__za.__handle(\"i\", \"status\", null);",
      "(function(){ window.__za.__handle(\"i\", \"status\", null); })();",
      bridge_script("i", "status", nullptr) + " ",
      "(function(){ if(!window.__za){ return; } window.__za.__handle(\"i\", \"status\"); })();",
      "(function(){ if(!window.__za){ return; } window.__za.__handle(1, \"status\", null); })();",
      "(function(){ if(!window.__za){ return; } window.__za.__handle('i', 'status', null); })();",
      "",
  };
  for (const auto& s : not_calls) EXPECT_FALSE(support::parse_bridge_script(s)) << s;
}

TEST(FakePage, AnswersByMethod) {
  FakeShell shell;
  Replies replies;
  replies.hook(shell);
  ASSERT_TRUE(shell.create_webview(account_view("zalo-a")));
  auto page = shell.attach_page("zalo-a");
  // A handler is either a fixed reply or a function that builds the reply from the call. Each on()
  // returns the page, which allows the chain.
  page->on("status", PageReply::ok(json{{"loggedIn", true}}))
      .on("sendMessage", PageReply::fail("Error: Không tìm thấy ô soạn tin"))
      .on("contacts", PageReply::silence())
      .on("echo", [](const support::BridgeCall& c) { return PageReply::ok(c.params); });

  // eval succeeds for all six scripts, even where the page answers with an error or stays silent:
  // its result tells only that the script was delivered.
  ASSERT_TRUE(shell.eval("zalo-a", bridge_script("1", "status", nullptr)));
  ASSERT_TRUE(shell.eval("zalo-a", bridge_script("2", "sendMessage", json::object())));
  ASSERT_TRUE(shell.eval("zalo-a", bridge_script("3", "contacts", nullptr)));
  ASSERT_TRUE(shell.eval("zalo-a", bridge_script("4", "echo", json::array({1, 2}))));
  ASSERT_TRUE(shell.eval("zalo-a", bridge_script("5", "nope", nullptr)));
  ASSERT_TRUE(shell.eval("zalo-a", "window.__za && window.__za.setBusy(true)"));

  // Id 3 is absent because its handler stays silent. Id 5 has no handler, so the page itself
  // answers with an error naming the method.
  EXPECT_EQ(replies.all(), (std::vector<Reply>{
                               {"1", true, json{{"loggedIn", true}}},
                               {"2", false, "Error: Không tìm thấy ô soạn tin"},
                               {"4", true, json::array({1, 2})},
                               {"5", false, "Error: unknown method nope"},
                           }));
  // Silent and unknown methods still count as calls. The setBusy script is not in the call form,
  // so it appears among the six scripts but not among the five calls.
  EXPECT_EQ(page->calls().size(), 5u);
  EXPECT_EQ(page->calls("contacts").size(), 1u);
  EXPECT_EQ(page->scripts().size(), 6u);
  EXPECT_EQ(shell.evals("zalo-a").back(), "window.__za && window.__za.setBusy(true)");
}

TEST(FakePage, DelayedAnswersWaitForTheClock) {
  support::FakeClock clock;
  FakeShell shell;
  shell.use_clock(clock);
  Replies replies;
  replies.hook(shell);
  ASSERT_TRUE(shell.create_webview(account_view("zalo-a")));
  shell.attach_page("zalo-a")
      ->on("slow", PageReply::ok(1).after_ms(5000))
      .on("slower", PageReply::fail("late").after_ms(8000));
  // The slower call is sent first, so the order of the answers shows that they follow their due
  // times and not the order of sending.
  ASSERT_TRUE(shell.eval("zalo-a", bridge_script("b", "slower", nullptr)));
  ASSERT_TRUE(shell.eval("zalo-a", bridge_script("a", "slow", nullptr)));
  // One millisecond before the first answer is due at 5000.
  clock.advance_ms(4999);
  EXPECT_TRUE(replies.all().empty());
  EXPECT_EQ(shell.delayed_replies(), 2u);
  // The clock jumps to 14999, past both due times of 5000 and 8000, and the answers must still
  // arrive one after the other in that order.
  clock.advance_ms(10000);
  EXPECT_EQ(replies.all(), (std::vector<Reply>{{"a", true, 1}, {"b", false, "late"}}));
  EXPECT_EQ(shell.delayed_replies(), 0u);
}

TEST(FakeShell, ViewsByLabel) {
  FakeShell shell;
  // The "ui" view is there from the start, before any view is created.
  EXPECT_EQ(shell.webview_labels(), std::vector<std::string>{"ui"});
  ASSERT_TRUE(shell.create_webview(account_view("zalo-a")));
  // A label can be used by one view at a time; the second creation is refused.
  EXPECT_FALSE(shell.create_webview(account_view("zalo-a")));
  ASSERT_TRUE(shell.set_webview_bounds("zalo-a", {-20000, 0, 300, 400}));
  ASSERT_TRUE(shell.show_webview("zalo-a"));
  auto v = shell.view("zalo-a");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->shown);
  EXPECT_EQ(v->bounds.x, -20000);
  EXPECT_EQ(shell.webview_url("zalo-a"), "https://chat.zalo.me/");
  // Changes the address the view reports, without a new view being created.
  shell.set_webview_url("zalo-a", "https://id.zalo.me/login");
  EXPECT_EQ(shell.webview_url("zalo-a"), "https://id.zalo.me/login");
  EXPECT_EQ(shell.webview_labels(), (std::vector<std::string>{"ui", "zalo-a"}));

  ASSERT_TRUE(shell.close_webview("zalo-a"));
  EXPECT_FALSE(shell.has_webview("zalo-a"));
  // Asking for the address of a missing view gives an empty text, unlike the operations below,
  // which return an error.
  EXPECT_EQ(shell.webview_url("zalo-a"), "");
  // Each operation on the closed view must give the same error text, with the label in it.
  for (auto r : {shell.close_webview("zalo-a"), shell.show_webview("zalo-a"), shell.eval("zalo-a", "1"),
                 shell.set_webview_bounds("zalo-a", {})})
    EXPECT_EQ(r, std::unexpected(std::string("web view zalo-a not found")));

  // Without a main window there is nothing to hold a view, so creation fails and there is no inner
  // size.
  shell.set_main_window(false);
  EXPECT_FALSE(shell.create_webview(account_view("zalo-b")));
  EXPECT_EQ(shell.main_inner_size(), std::nullopt);

  const auto created = shell.calls("create_webview");
  // One creation succeeded and two were refused, so failed attempts are recorded as well.
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[0].subject, "zalo-a");
  // The record keeps the bounds given at creation; the later move to -20000 does not alter it.
  EXPECT_EQ(created[0].detail["bounds"], (json{{"x", 10.0}, {"y", 20.0}, {"w", 300.0}, {"h", 400.0}}));
}

TEST(FakeShell, DesktopDefaultsAndInjectedFailures) {
  FakeShell shell("/tmp/qv-data");
  EXPECT_EQ(shell.app_data_dir(), "/tmp/qv-data");
  EXPECT_EQ(shell.autostart_enabled(), false);
  ASSERT_TRUE(shell.set_autostart(true));
  EXPECT_EQ(shell.autostart_enabled(), true);
  auto size = shell.main_inner_size();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1440.0);
  EXPECT_EQ(size->height, 860.0);
  auto mon = shell.primary_monitor();
  ASSERT_TRUE(mon);
  EXPECT_EQ(mon->scale, 1.0);
  shell.set_monitor(shell::MonitorInfo{2880, 1800, 2.0});
  EXPECT_EQ(shell.primary_monitor()->scale, 2.0);

  // Injected by operation name, with the text to return as the error. Passing nullopt, as below,
  // removes it again.
  shell.fail("notify", "no notification daemon");
  EXPECT_EQ(shell.notify("Quorvane", "Xong"), std::unexpected(std::string("no notification daemon")));
  shell.fail("notify", std::nullopt);
  ASSERT_TRUE(shell.notify("Quorvane", "Xong"));
  // Two calls but one notification: the refused one is not listed as shown.
  ASSERT_EQ(shell.notifications().size(), 1u);
  EXPECT_EQ(shell.notifications()[0].body, "Xong");

  shell.power_inhibit(true);
  shell.power_inhibit(false);
  // The whole history is kept in order, not just the latest state.
  EXPECT_EQ(shell.power_inhibits(), (std::vector<bool>{true, false}));
  shell.main_hide();
  EXPECT_FALSE(shell.main_visible());
  // The fake only notes the exit code and returns, so the test process goes on.
  shell.exit(0);
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST(FakeShell, EmitRecordsAndForwards) {
  FakeShell shell;
  support::RecordingEvents forwarded;
  // The listener gets each event in addition to the shell's own record, so both recorders must see
  // the same ones.
  shell.set_emit_listener(forwarded.listener());
  ASSERT_TRUE(shell.emit("jobs-changed", json{{"accountId", "a"}}));
  ASSERT_TRUE(shell.emit("accounts-changed", nullptr));
  EXPECT_EQ(shell.events().names(), (std::vector<std::string>{"jobs-changed", "accounts-changed"}));
  EXPECT_EQ(forwarded.payloads("jobs-changed"), (std::vector<json>{json{{"accountId", "a"}}}));
  // The count covers events already recorded, so no waiting is needed. With one such event, asking
  // for two runs into the timeout below.
  EXPECT_TRUE(shell.events().wait_for("accounts-changed", 1, 0ms));
  EXPECT_FALSE(shell.events().wait_for("accounts-changed", 2, 10ms));
}

TEST(FakeSleeper, SleepsEndInDeadlineOrder) {
  runtime::Runtime rt(2);
  support::FakeClock clock;
  support::FakeSleeper sleeper(clock);
  std::mutex mu;
  std::vector<int> order;
  // The coroutine's lambda captures nothing and takes everything as arguments. Its closure object
  // is a temporary that is gone once the coroutine suspends, so captures would dangle, while
  // arguments live in the coroutine frame.
  auto nap = [&](int tag, std::uint64_t ms) {
    return support::start(rt.executor(), [](support::FakeSleeper& s, std::mutex& m, std::vector<int>& o, int t,
                                            std::uint64_t d) -> asio::awaitable<void> {
      co_await s.sleep_ms(d);
      // Sleeps resume on the runtime's worker threads, so the shared order list needs the lock.
      std::lock_guard lock(m);
      o.push_back(t);
    }(sleeper, mu, order, tag, ms));
  };
  auto zero = nap(0, 0);
  ASSERT_EQ(zero.wait_for(5s), std::future_status::ready) << "a zero sleep ends at once";
  auto late = nap(2, 300);
  // Waits until the sleep is registered before going on. Otherwise the two naps could register in
  // either order, or one could start after the clock had moved and end too late.
  ASSERT_TRUE(sleeper.wait_for_pending(1));
  auto early = nap(1, 100);
  ASSERT_TRUE(sleeper.wait_for_pending(2));
  clock.advance_ms(99);
  // At 99 of 100 ms the shorter nap must still be waiting; the 20 ms here are real time.
  EXPECT_EQ(early.wait_for(20ms), std::future_status::timeout);
  clock.advance_ms(1);
  ASSERT_EQ(early.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(sleeper.pending(), 1u);
  // The clock stands at 100, so 200 more reaches the deadline at 300. Advancing through the
  // sleeper moves the same clock.
  sleeper.advance_ms(200);
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  // All three futures are ready, so no coroutine writes to order any more and it can be read
  // without the lock.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sleeper.requested(), (std::vector<std::uint64_t>{0, 300, 100}));
  // Advancing by milliseconds moves the time for sleeps only; the wall clock stays at its default.
  EXPECT_EQ(clock.now_secs(), support::FakeClock::kDefaultWallSecs);
}

TEST(FakeShell, SetupCallsTrayAndClose) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_main_window("Quorvane", {1200, 800}));
  ASSERT_TRUE(shell.create_ui_view());
  EXPECT_EQ(shell.webview_labels(), std::vector<std::string>{"ui"});
  // The size given at creation replaces the default width of 1440.
  EXPECT_EQ(shell.main_inner_size()->width, 1200.0);

  EXPECT_FALSE(shell.click_tray_menu("quit")) << "no tray yet";
  std::vector<std::string> clicked;
  // The click callback holds a reference to clicked, and it gets the id of the menu item, not its
  // label.
  ASSERT_TRUE(shell.build_tray({"main", "Quorvane", {{"show", "Hiện"}, {"quit", "Thoát"}}},
                               [&](const std::string& id) { clicked.push_back(id); }, nullptr));
  EXPECT_TRUE(shell.click_tray_menu("quit"));
  EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
  EXPECT_EQ(shell.tray()->items.size(), 2u);

  bool keep = true;
  // The handler returns true to keep the window. request_main_close returns the opposite: whether
  // the window was really closed. Capturing keep by reference lets the test change the answer
  // later.
  shell.set_main_close_handler([&] { return keep; });
  EXPECT_FALSE(shell.request_main_close());
  EXPECT_TRUE(shell.has_main_window());
  keep = false;
  EXPECT_TRUE(shell.request_main_close());
  EXPECT_FALSE(shell.has_main_window());
}
