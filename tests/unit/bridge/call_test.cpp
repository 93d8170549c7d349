// Page calls: the script, answers, the call's own failures and the deadline.
#include "bridge/bridge.hpp"
#include "fixture.hpp"

namespace {

using bt::Env;
using runtime::json;
using support::PageReply;

// The account row exists and only the view is missing, so the error is about the window and not
// about the account. The checks after it show that the call stopped before registering an entry,
// sending a script or starting its deadline.
TEST(CallPage, WindowNotOpenFailsAtOnceWithNothingRegistered) {
  Env e;
  e.add_row("a1");
  auto r = e.run(bridge::call_page(e.st(), bridge::for_account("a1"), "status", nullptr, bridge::kStatusTimeout));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Cửa sổ Zalo của tài khoản này chưa mở. Mở tab Zalo của tài khoản (tab Facebook với tài khoản Facebook) "
            "để mở lại.");
  EXPECT_EQ(e.pending_calls(), 0u);
  EXPECT_TRUE(e.shell.calls("eval").empty());
  EXPECT_TRUE(e.sleeper.requested().empty());
}

TEST(CallPage, ScriptCarriesIdMethodAndCompactParams) {
  EXPECT_EQ(bridge::call_script("id-1", "send\"x", json{{"a", 1}, {"b", "ư"}}),
            "(function(){ if(!window.__za){ return; } window.__za.__handle(\"id-1\", \"send\\\"x\", "
            "{\"a\":1,\"b\":\"ư\"}); })();");
  // Null parameters are passed as the literal null, not left out.
  EXPECT_EQ(bridge::call_script("i", "m", nullptr),
            "(function(){ if(!window.__za){ return; } window.__za.__handle(\"i\", \"m\", null); })();");
}

TEST(CallPage, PageValueAndPageErrorReachTheCaller) {
  Env e;
  e.open_view("a1");
  auto page = e.shell.attach_page("zalo-a1");
  page->on("status", PageReply::ok(json{{"loggedIn", true}}));
  page->on("boom", PageReply::fail("Error: bad\n    at x"));
  // Stands for a page method that returns no value: the call succeeds with null, which callers
  // must tell apart from a failure.
  page->on("undef", PageReply::ok(nullptr));

  auto ok = e.run(bridge::call_page(e.st(), bridge::for_account("a1"), "status", nullptr, bridge::kStatusTimeout));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (json{{"loggedIn", true}}));
  auto bad = e.run(bridge::call_page(e.st(), bridge::for_account("a1"), "boom", json{{"x", 1}}, bridge::kStatusTimeout));
  ASSERT_FALSE(bad);
  // The page's own error text arrives unchanged, line break included, whereas a refused evaluation
  // gets the prefix "eval failed: ".
  EXPECT_EQ(bad.error(), "Error: bad\n    at x");
  auto undef = e.run(bridge::call_page(e.st(), bridge::for_account("a1"), "undef", nullptr, bridge::kStatusTimeout));
  ASSERT_TRUE(undef);
  EXPECT_TRUE(undef->is_null());

  // Every call has its own fresh request id (UUID v4 text).
  const auto calls = page->calls();
  ASSERT_EQ(calls.size(), 3u);
  // 32 hex digits and 4 hyphens make 36 characters.
  EXPECT_EQ(calls[0].id.size(), 36u);
  EXPECT_NE(calls[0].id, calls[1].id);
  EXPECT_EQ(calls[1].params, (json{{"x", 1}}));
  // Each of the three calls took its entry out, the failed one included.
  EXPECT_EQ(e.pending_calls(), 0u);
}

TEST(CallPage, RefusedEvaluationRemovesTheEntry) {
  Env e;
  e.open_view("a1");
  // The script never reaches the page, so no answer would ever come to clear the entry; the call
  // has to remove it itself.
  e.shell.fail("eval", "view is gone");
  auto r = e.run(bridge::call_page(e.st(), bridge::for_account("a1"), "status", nullptr, bridge::kStatusTimeout));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "eval failed: view is gone");
  EXPECT_EQ(e.pending_calls(), 0u);
}

// A deadline and the seconds its message shows. Part seconds are cut off, so 1500 ms reads "1s".
struct TimeoutCase {
  std::uint64_t ms;
  const char* secs_text;
};

TEST(CallPage, DeadlineGivesTheTimeoutTextWithWholeSeconds) {
  for (const auto& c : {TimeoutCase{15000, "15s"}, TimeoutCase{1500, "1s"}, TimeoutCase{3000, "3s"}}) {
    Env e;
    e.open_view("a1");
    auto f = e.start(bridge::call_page(e.st(), bridge::for_account("a1"), "status", nullptr, bridge::Timeout::millis(c.ms)));
    // The call runs on the executor; time advanced before its sleep is registered would not count
    // towards the deadline.
    ASSERT_TRUE(e.sleeper.wait_for_pending(1));
    // Stops 1 ms short of the deadline, 14999 of 15000 for instance, so the call must still be
    // open.
    e.sleeper.advance_ms(static_cast<std::int64_t>(c.ms) - 1);
    // Waits in real time, giving a call that ended too early the chance to show it.
    EXPECT_FALSE(bt::ready(f, std::chrono::milliseconds(50))) << c.ms;
    e.sleeper.advance_ms(1);
    ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5)));
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Bridge không trả lời sau ") + c.secs_text +
                             " (method status). Trang Zalo có thể chưa tải xong hoặc chưa đăng nhập.");
    // The deadline must take the entry out as well, since an answer may never come.
    EXPECT_EQ(e.pending_calls(), 0u);
  }
}

// The fake clock is never advanced here, so a zero timeout has to end by itself, with the same
// text as any other deadline.
TEST(CallPage, ZeroTimeoutEndsAtOnce) {
  Env e;
  e.open_view("a1");
  auto r = e.run(bridge::call_page(e.st(), bridge::for_account("a1"), "x", nullptr, bridge::Timeout::millis(0)));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("sau 0s (method x)"), std::string::npos);
}

TEST(CallPage, HugeTimeoutDoesNotFireAtOnce) {
  Env e;
  e.open_view("a1");
  // UINT64_MAX seconds do not fit into 64 bits once turned into milliseconds; a value that wrapped
  // around could become a short deadline.
  auto f = e.start(bridge::call_page(e.st(), bridge::for_account("a1"), "x", nullptr, bridge::Timeout::seconds(UINT64_MAX)));
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  // One year, 31,536,000 s, must pass without the deadline firing.
  e.sleeper.advance_secs(365LL * 24 * 3600);
  EXPECT_FALSE(bt::ready(f, std::chrono::milliseconds(50)));
  // Pending calls are keyed by request id, and only one is open, so the first key is this call's.
  const auto id = e.st().bridge_pending.with([](auto& m) { return m.begin()->first; });
  (void)accounts::bridge_result(e.st(), "zalo-a1", id, true, 7);
  ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5)));
  // The call can still be answered after all that time.
  EXPECT_EQ(*f.get(), json(7));
}

// Giving up must clean up as fully as an answer or a deadline does: the entry goes, the sleep is
// cancelled, and an answer that arrives afterwards finds nothing to complete.
TEST(CallPage, ACallGivenUpLeavesNoEntryAndItsLateAnswerIsDropped) {
  Env e;
  bt::LogCapture log("accounts");
  e.open_view("a1");
  runtime::AsyncFlag give_up;
  auto f = e.start(runtime::unless_set(bridge::call_page(e.st(), bridge::for_account("a1"), "m", nullptr, bridge::Timeout::seconds(1200)),
                                       give_up));
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  // Read while the call is still open, because the entry is gone once it is given up.
  const auto id = e.st().bridge_pending.with([](auto& m) { return m.begin()->first; });
  give_up.store(true);
  ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5)));
  // The wrapper returns an empty result, which says that the call was abandoned, not that the page
  // failed.
  EXPECT_FALSE(f.get().has_value());
  EXPECT_EQ(e.pending_calls(), 0u);
  EXPECT_EQ(e.sleeper.pending(), 0u) << "the deadline's sleep is gone too";

  auto late = accounts::bridge_result(e.st(), "zalo-a1", id, true, 1);
  // The late page is told that all went well, with null; only the log shows that its answer was
  // dropped.
  EXPECT_TRUE(late && late->is_null());
  EXPECT_EQ(log.count("bridge_result for unknown id " + id), 1u);
}

// Nobody awaits a detached call, so its outcome can be seen only in the pending entries and, on
// failure, in the log.
TEST(CallPageDetached, TheScriptIsSentBeforeItReturnsAndTheEntryGoesEitherWay) {
  Env e;
  bt::LogCapture log("bridge");
  e.open_view("a1");
  // a page that does not answer: the entry goes with the deadline
  bridge::call_page_detached(e.st(), bridge::for_account("a1"), "cancelTask", nullptr, bridge::kCancelTaskTimeout);
  // Checked without waiting, because the script has to be out by the time the function returns.
  ASSERT_EQ(e.shell.evals("zalo-a1").size(), 1u);
  EXPECT_EQ(support::parse_bridge_script(e.shell.evals("zalo-a1")[0])->method, "cancelTask");
  EXPECT_EQ(e.pending_calls(), 1u);
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  // The cancel call's deadline is 5 s, as the logged "sau 5s" confirms.
  e.sleeper.advance_secs(5);
  // The cleanup runs on the executor after the clock has moved, so the test polls for it.
  ASSERT_TRUE(support::eventually([&] { return e.pending_calls() == 0; }));
  // The error text goes to the "bridge" log, prefixed with the method and the account, since no
  // caller receives it.
  EXPECT_TRUE(support::eventually([&] { return log.count("cancelTask on a1: Bridge không trả lời sau 5s") == 1; }));

  // a page that answers: the entry goes with the answer
  auto page = e.shell.attach_page("zalo-a1");
  page->on("cancelTask", PageReply::ok(true));
  bridge::call_page_detached(e.st(), bridge::for_account("a1"), "cancelTask", nullptr, bridge::kCancelTaskTimeout);
  EXPECT_EQ(page->calls("cancelTask").size(), 1u);
  EXPECT_TRUE(support::eventually([&] { return e.pending_calls() == 0; }));

  // a closed window: nothing is sent, nothing registered
  bridge::call_page_detached(e.st(), bridge::for_account("a2"), "cancelTask", nullptr, bridge::kCancelTaskTimeout);
  EXPECT_TRUE(e.shell.evals("zalo-a2").empty());
  // The refusal comes before registration, so there is no entry left to wait for.
  EXPECT_EQ(e.pending_calls(), 0u);
}

// The work's question is asked right before the page: a removed account or
// work no longer wanted refuses the call (its own text and kind), nothing is
// evaluated in the view and nothing is registered; an open question lets it
// through.
TEST(CallPage, TheWorksQuestionIsAskedBeforeThePage) {
  // An empty question means that only the account row is checked. An empty refused means that the
  // call must go through.
  struct Case {
    std::string name;
    bool account_row;
    bridge::StillWanted question;
    std::optional<bridge::Refused> refused; // none: the call is made
    std::string text;
  };
  const std::vector<Case> cases = {
      {"account removed", false, {}, bridge::Refused::account_gone, "Không tìm thấy tài khoản"},
      {"account removed, the question not asked", false,
       [](db::Connection&) -> std::optional<bridge::Refusal> {
         // The account is looked up first, so a question may rely on the account being there and
         // must not run without it.
         ADD_FAILURE() << "asked for a removed account";
         return std::nullopt;
       },
       bridge::Refused::account_gone, "Không tìm thấy tài khoản"},
      {"withdrawn", true,
       [](db::Connection&) { return std::optional<bridge::Refusal>(bridge::Refusal{bridge::Refused::withdrawn, "đã huỷ"}); },
       bridge::Refused::withdrawn, "đã huỷ"},
      {"held", true,
       [](db::Connection&) { return std::optional<bridge::Refusal>(bridge::Refusal{bridge::Refused::held, "tạm dừng"}); },
       bridge::Refused::held, "tạm dừng"},
      {"still wanted", true, [](db::Connection&) { return std::optional<bridge::Refusal>(); }, std::nullopt, ""},
      {"only the account", true, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env e;
    // The view is created by hand so that it can be open while the account has no row; only then
    // does the refusal come from the account check and not from a closed window.
    shell::WebViewSpec spec;
    spec.label = "zalo-a1";
    ASSERT_TRUE(e.shell.create_webview(spec).has_value());
    if (c.account_row) e.add_row("a1");
    auto page = e.shell.attach_page("zalo-a1");
    page->on("status", PageReply::ok(json{{"loggedIn", true}}));
    // Unlike call_page, which gives only a text, this returns the failure's kind and the reason
    // for the refusal, so a caller can tell withdrawn work from work on hold.
    auto r = e.run(bridge::call_page_checked(e.st(), bridge::For{"a1", c.question}, "status", nullptr,
                                             bridge::kStatusTimeout));
    if (!c.refused) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(page->calls("status").size(), 1u);
      // A call that was let through has no failure to examine.
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, bridge::CallFailure::refused);
    EXPECT_EQ(r.error().refused, *c.refused);
    EXPECT_EQ(r.error().text, c.text);
    // Refusing after the script was sent would be too late, as the page would already be acting on
    // it.
    EXPECT_TRUE(page->calls().empty());
    EXPECT_EQ(e.pending_calls(), 0u);
  }
}

struct ErrorDataCase {
  json data;
  std::string text;
};

// A string becomes the error text as it is, without quotes, and other data becomes compact JSON:
// {"a":1} stays {"a":1}, and null reads "null".
TEST(BridgeResult, OkFalseDataBecomesTheErrorText) {
  for (const auto& c : {ErrorDataCase{json{{"a", 1}}, "{\"a\":1}"}, ErrorDataCase{nullptr, "null"},
                        ErrorDataCase{"plain text", "plain text"}, ErrorDataCase{json::array({1, "x"}), "[1,\"x\"]"}}) {
    Env e;
    e.open_view("a1");
    auto f = e.start(bridge::call_page(e.st(), bridge::for_account("a1"), "m", nullptr, bridge::Timeout::seconds(5)));
    ASSERT_TRUE(e.sleeper.wait_for_pending(1));
    const auto id = e.st().bridge_pending.with([](auto& m) { return m.begin()->first; });
    // No page is attached, so the test plays the page and answers by hand under the view's label.
    auto ans = accounts::bridge_result(e.st(), "zalo-a1", id, false, c.data);
    ASSERT_TRUE(ans);
    // The page's report is itself accepted with null, although it reports a failure.
    EXPECT_TRUE(ans->is_null());
    ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5)));
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(BridgeResult, LateDuplicateAndUnknownRepliesAreWarnedAndAnsweredWithSuccess) {
  Env e;
  bt::LogCapture log("accounts");
  e.open_view("a1");
  auto f = e.start(bridge::call_page(e.st(), bridge::for_account("a1"), "m", nullptr, bridge::Timeout::seconds(2)));
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  const auto id = e.st().bridge_pending.with([](auto& m) { return m.begin()->first; });
  e.sleeper.advance_secs(2);
  ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5)));
  // The deadline has ended the call and removed its entry, so from now on the id is unknown.
  ASSERT_FALSE(f.get());

  auto late = accounts::bridge_result(e.st(), "zalo-a1", id, true, 1);
  EXPECT_TRUE(late && late->is_null());
  EXPECT_EQ(log.count("bridge_result for unknown id " + id), 1u);

  // A second reply to an answered call.
  auto f2 = e.start(bridge::call_page(e.st(), bridge::for_account("a1"), "m", nullptr, bridge::Timeout::seconds(2)));
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  // The first call's entry is gone, so the only key left is the second call's.
  const auto id2 = e.st().bridge_pending.with([](auto& m) { return m.begin()->first; });
  (void)accounts::bridge_result(e.st(), "zalo-a1", id2, true, "first");
  (void)accounts::bridge_result(e.st(), "zalo-a1", id2, true, "second");
  ASSERT_TRUE(bt::ready(f2, std::chrono::seconds(5)));
  // The first reply wins: it takes the entry out, and the second finds none and is logged as
  // unknown.
  EXPECT_EQ(*f2.get(), json("first"));
  EXPECT_EQ(log.count("bridge_result for unknown id " + id2), 1u);

  (void)accounts::bridge_result(e.st(), "zalo-a1", "never-made", true, 1);
  // A made-up id is handled just like a late or repeated one.
  EXPECT_EQ(log.count("bridge_result for unknown id never-made"), 1u);
}

TEST(BridgeResult, AnswerFromAnotherViewIsDroppedAndTheRightViewStillAnswers) {
  Env e;
  bt::LogCapture log("accounts");
  e.open_view("a1");
  // The second view is really open, so its answer is dropped because of its label and not because
  // the view is missing.
  e.open_view("a2");
  auto f = e.start(bridge::call_page(e.st(), bridge::for_account("a1"), "m", nullptr, bridge::Timeout::seconds(10)));
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  const auto id = e.st().bridge_pending.with([](auto& m) { return m.begin()->first; });

  // The label has to match exactly: another account's view, the app's own "ui", the bare prefix,
  // and a longer label that begins with the right one are all turned away.
  for (const char* label : {"zalo-a2", "ui", "zalo-", "zalo-a1x"})
    (void)accounts::bridge_result(e.st(), label, id, true, "forged");
  EXPECT_EQ(log.count("bridge_result for unknown id " + id), 4u);
  // A dropped answer must leave the entry in place; otherwise the real answer below would have
  // nothing to complete.
  EXPECT_FALSE(bt::ready(f, std::chrono::milliseconds(50)));

  (void)accounts::bridge_result(e.st(), "zalo-a1", id, true, "real");
  ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5)));
  EXPECT_EQ(*f.get(), json("real"));
}

TEST(BridgeResult, CallsToOnePageOverlapWithTheirOwnIds) {
  Env e;
  e.open_view("a1");
  auto f1 = e.start(bridge::call_page(e.st(), bridge::for_account("a1"), "m", nullptr, bridge::Timeout::seconds(10)));
  auto f2 = e.start(bridge::call_page(e.st(), bridge::for_account("a1"), "m", nullptr, bridge::Timeout::seconds(10)));
  // Both deadlines are running, so both calls are registered and their scripts can be read.
  ASSERT_TRUE(e.sleeper.wait_for_pending(2));
  std::vector<std::string> ids;
  // The ids come from the scripts because the pending entries do not show which call was sent
  // first.
  for (const auto& ev : e.shell.evals("zalo-a1")) ids.push_back(support::parse_bridge_script(ev)->id);
  ASSERT_EQ(ids.size(), 2u);
  (void)accounts::bridge_result(e.st(), "zalo-a1", ids[1], true, 2);
  (void)accounts::bridge_result(e.st(), "zalo-a1", ids[0], true, 1);
  // The answers were given in the reverse order of the scripts, so both calls finish only if
  // answers are matched by id and not by arrival.
  ASSERT_TRUE(bt::ready(f1, std::chrono::seconds(5)) && bt::ready(f2, std::chrono::seconds(5)));
  // Which future got which id depends on spawn order; the pair must be 1 and 2.
  const auto a = *f1.get(), b = *f2.get();
  EXPECT_EQ(a.get<int>() + b.get<int>(), 3);
  EXPECT_NE(a, b);
}

} // namespace
