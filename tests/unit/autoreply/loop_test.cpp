// Passes of the auto-reply loop against fake pages whose inbox answers
// change between passes.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "queue/gate.hpp"

#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

namespace {

using artest::Env;
using artest::item;
using artest::Loop;
using artest::Page;
using runtime::json;

using Targets = std::vector<std::string>;

// One account "a1" with auto-reply on and its open page, whose conversation
// list holds one read conversation (an empty list never primes).
struct One : Env {
  // The comma expression runs account("a1") before the Page constructor, so the account row exists
  // before its view opens. Env is a base class and therefore already built at this point.
  Page page{*this, (account("a1"), "a1")};
  Loop loop{*this};
  One() {
    auto_reply_on("a1");
    // With unread 0 the item makes the list non-empty, so a pass can prime, without being a
    // message to answer.
    page.set_inbox(json::array({item("u0", "chào", 1, 0)}));
  }
};

// Traces the newness check by lastMsgMs. The baseline records u1 at 1000 and u2 at 2000; later u1
// moves to 3000 while u2 stays, so only u1 is answered.
TEST(AutoReplyLoop, FirstPassOnlyRecordsThenANewMessageIsAnsweredOnce) {
  One env;
  env.rule("a1", "r1", "giá");
  env.page.set_inbox(json::array({item("u1", "giá bao nhiêu", 1000), item("u2", "giá?", 2000)}));
  env.loop.pass();
  EXPECT_TRUE(env.page.sends().empty()) << "unread messages at the first poll are never answered";
  // Shows that the page really was polled, so the silence comes from the baseline and not from a
  // skipped account.
  EXPECT_EQ(env.page.page->calls("inbox").size(), 1u);

  env.loop.pass(); // nothing new
  EXPECT_TRUE(env.page.sends().empty());

  // Both messages contain the keyword, but only u1 has a newer time. The capitals and the double
  // space must not keep "giá" from matching.
  env.page.set_inbox(json::array({item("u1", "Giá  BAO nhiêu vậy", 3000), item("u2", "giá?", 2000)}));
  env.loop.pass();
  ASSERT_EQ(env.page.sent_targets(), Targets{"u1"});
  const auto& p = env.page.sends()[0].params;
  // Compares the whole object, so adding, dropping or renaming a parameter of sendMessage breaks
  // this test. {name} was filled with the conversation's name, and hiddenPin is null because the
  // conversation is not hidden.
  EXPECT_EQ(p, (json{{"query", "Tên u1"},
                     {"targetId", "u1"},
                     {"text", "Trả lời Tên u1"},
                     {"images", json::array()},
                     {"splitImages", false},
                     {"hidden", false},
                     {"hiddenPin", nullptr}}));
  // One reply gives one pause. The passes that answered nothing added no sleep.
  EXPECT_EQ(env.loop.pauses, (std::vector<std::uint64_t>{1500}));

  // u1 still stands at 3000, equal to the recorded time and so not newer.
  env.loop.pass(); // the same message again: already seen
  EXPECT_EQ(env.page.sends().size(), 1u);

  auto log = env.log_rows("a1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target_id, "u1");
  EXPECT_EQ(log[0].target_name, "Tên u1");
  EXPECT_EQ(log[0].rule_id, "r1");
  // The log keeps the message as written, not the normalised text used for matching.
  EXPECT_EQ(log[0].incoming, "Giá  BAO nhiêu vậy");
  EXPECT_EQ(log[0].reply, "Trả lời Tên u1");
  EXPECT_EQ(log[0].error, std::nullopt);
  const auto events = env.shell.events().payloads("auto-reply");
  ASSERT_EQ(events.size(), 1u);
  // The event names the target by display name, while the log row holds both id and name.
  EXPECT_EQ(events[0], (json{{"accountId", "a1"}, {"target", "Tên u1"}}));
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1")) << "the gate is released after the pass";
}

// A conversation missing from the baseline counts as new once the account is primed, so u9 is
// answered, while u1, still at 5, is not.
TEST(AutoReplyLoop, ConversationSeenFirstAfterPrimingIsAnswered) {
  One env;
  env.rule("a1", "r1", "giá");
  env.page.set_inbox(json::array({item("u1", "giá", 5)}));
  env.loop.pass(); // primes the account
  env.page.set_inbox(json::array({item("u9", "giá", 10), item("u1", "giá", 5)}));
  env.loop.pass();
  EXPECT_EQ(env.page.sent_targets(), Targets{"u9"});
}

// The page answers [] while it shows no conversation list (QR login, another
// page of the site, still loading), and an answer may not be readable: neither
// takes the baseline, so what was already unread is never answered later.
TEST(AutoReplyLoop, EmptyOrUnreadableInboxDoesNotPrime) {
  const std::vector<std::pair<const char*, support::PageReply>> answers = {
      {"empty list", support::PageReply::ok(json::array())},
      {"not a list", support::PageReply::ok(json{{"not", "a list"}})},
      {"an item that cannot be read", support::PageReply::ok(json::array({json{{"id", 5}}}))},
  };
  // Each answer gets its own Env, so no primed state or recorded time carries over.
  for (const auto& [what, answer] : answers) {
    SCOPED_TRACE(what);
    One env;
    env.rule("a1", "r1", "giá");
    // Replaces the handler installed by Page with a fixed answer, so set_inbox has no effect from
    // here on.
    env.page.page->on("inbox", answer);
    env.loop.pass();
    // A second unusable answer must not prime either; the baseline has to wait for the first
    // usable list.
    env.loop.pass();
    EXPECT_FALSE(env.loop.state.primed.contains("a1"));
    // The gate must be released on this path too, or the account would be skipped as busy in later
    // passes.
    EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
    // The list shows up: its unread conversations were there before and are
    // only recorded; a message arriving afterwards is answered.
    env.page.page->on("inbox", support::PageReply::ok(json::array({item("u1", "giá", 1000), item("u2", "giá?", 2000)})));
    env.loop.pass();
    EXPECT_TRUE(env.page.sends().empty());
    EXPECT_TRUE(env.loop.state.primed.contains("a1"));
    env.page.page->on("inbox", support::PageReply::ok(json::array({item("u1", "giá", 3000), item("u2", "giá?", 2000)})));
    env.loop.pass();
    EXPECT_EQ(env.page.sent_targets(), Targets{"u1"});
  }
}

// Each silent item fails on one point only: "own" has the sender "Bạn", "sys" has the system flag,
// "read" has no unread message, and "old" keeps its time of 500. The others moved from 1 to 2, so
// their time alone would have qualified them.
TEST(AutoReplyLoop, NonQualifyingItemsAreIgnored) {
  One env;
  env.rule("a1", "r1", "giá");
  env.page.set_inbox(json::array({item("own", "giá", 1), item("sys", "giá", 1), item("read", "giá", 1),
                                  item("old", "giá", 500)}));
  env.loop.pass();
  auto sys = item("sys", "giá", 2);
  sys["system"] = true;
  env.page.set_inbox(json::array({item("own", "giá", 2, 1, "friend", "Bạn"), sys, item("read", "giá", 2, 0),
                                  item("old", "giá", 500), item("nosender", "giá", 2, 3, "friend", nullptr)}));
  env.loop.pass();
  EXPECT_EQ(env.page.sent_targets(), Targets{"nosender"}) << "a null sender is someone else";
}

TEST(AutoReplyLoop, ExclusionMediaAndScopeAndFirstRuleWins) {
  One env;
  // The rules are tried in the order of these calls. For "phí ship" the group rule is out, then
  // r-first matches "ship" and answers "một" before r-second is reached.
  env.rule("a1", "r-group", "giá", "contains", "group", 0, "nhóm");
  env.rule("a1", "r-first", "ship", "contains", "all", 0, "một");
  env.rule("a1", "r-second", "ship, phí", "contains", "all", 0, "hai");
  env.contact("a1", "ex", "Bị loại", false, true);
  // The text sent by "ex" would match r-first anyway, so its silence can only come from the
  // exclusion.
  env.override_("a1", "ex", "on", "rule", "r-first");
  // An override that is on answers without looking at keywords, so the media check alone keeps
  // this conversation silent.
  env.override_("a1", "photo", "on", "rule", "r-first");
  // Primes on the read u0 from One, which makes every conversation below new to the loop.
  env.loop.pass();
  env.page.set_inbox(json::array({
      item("ex", "ship", 1),                      // excluded, even switched on
      item("photo", "[Hình ảnh]", 1),             // media, even switched on
      item("g1", "giá", 1, 1, "group"),           // group rule answers the group
      item("f1", "giá", 1),                       // ... not a 1:1 conversation
      item("f2", "phí ship", 1),                  // both rules match: the first answers
  }));
  env.loop.pass();
  // Replies go out in the order of the inbox list, so g1 comes before f2.
  EXPECT_EQ(env.page.sent_targets(), (Targets{"g1", "f2"}));
  EXPECT_EQ(env.page.sends()[0].params["text"], "nhóm");
  EXPECT_EQ(env.page.sends()[1].params["text"], "một");
}

TEST(AutoReplyLoop, RuleCooldownHoldsPerConversation) {
  One env;
  // The cooldown is counted per conversation and not for the rule as a whole: a reply to u1 must
  // not delay the first one to u2.
  env.rule("a1", "r1", "giá", "contains", "all", 600);
  env.loop.pass();
  env.page.set_inbox(json::array({item("u1", "giá", 1)}));
  env.loop.pass();
  EXPECT_EQ(env.page.sent_targets(), Targets{"u1"});

  env.clock.advance_secs(300); // five minutes later
  // Both messages are new. u1 was answered 300 s ago, short of the rule's 600 s, while u2 has no
  // earlier reply.
  env.page.set_inbox(json::array({item("u1", "giá nữa", 2), item("u2", "giá", 2)}));
  env.loop.pass();
  EXPECT_EQ(env.page.sent_targets(), (Targets{"u1", "u2"})) << "u1 waits, u2 is answered at once";

  env.clock.advance_secs(300);
  // The message needs a newer time as well as an expired cooldown: 3 follows 2, and 300 + 300 s
  // have passed since u1's first reply.
  env.page.set_inbox(json::array({item("u1", "giá lần ba", 3)}));
  env.loop.pass();
  EXPECT_EQ(env.page.sent_targets(), (Targets{"u1", "u2", "u1"})) << "600 s passed";
}

// An override that is on replies to any text and waits for the longer of 90 s and the rule's own
// cooldown: 90 s for the template, 90 s for r30 and 300 s for r300.
TEST(AutoReplyLoop, OverrideOnUsesTemplateOrRuleWithAtLeastNinetySeconds) {
  One env;
  env.setting("a1", "auto_reply_enabled", "0"); // overrides answer with the rules switched off
  env.template_("a1", "t1", "Mẫu cho {name}");
  // This rule would fail for u30 on every count: keyword, scope and enabled flag. The reply
  // therefore shows that the override takes only the text and the cooldown from it.
  env.rule("a1", "r30", "zzz", "exact", "group", 30, "luật 30", false); // used whatever its state
  env.rule("a1", "r300", "zzz", "exact", "all", 300, "luật 300");
  env.override_("a1", "ut", "on", "template", "t1");
  env.override_("a1", "u30", "on", "rule", "r30");
  env.override_("a1", "u300", "on", "rule", "r300");
  env.override_("a1", "off", "off");
  // The template does not exist, so the conversation gets neither a reply nor a log row, as the
  // count of three below confirms.
  env.override_("a1", "gone", "on", "template", "deleted");
  env.loop.pass();

  // All conversations get the same new time, so among those with a usable override only the
  // cooldown decides. "other" matches r300 exactly, yet stays silent because rules are switched
  // off for the account.
  auto inbox = [&](std::int64_t ms) {
    env.page.set_inbox(json::array({item("ut", "hello", ms), item("u30", "hi", ms), item("u300", "hey", ms),
                                    item("off", "hey", ms), item("gone", "hey", ms), item("other", "zzz", ms)}));
  };
  inbox(1);
  env.loop.pass();
  EXPECT_EQ(env.page.sent_targets(), (Targets{"ut", "u30", "u300"}));
  EXPECT_EQ(env.page.sends()[0].params["text"], "Mẫu cho Tên ut");
  auto log = env.log_rows("a1");
  ASSERT_EQ(log.size(), 3u);
  // The log lists the newest entry first, so the last one is the first reply, to ut. A template
  // reply is logged under "tpl:" plus the template's id.
  EXPECT_EQ(log.back().rule_id, "tpl:t1");

  env.clock.advance_secs(60);
  inbox(2);
  env.loop.pass();
  // r30's own 30 s are over after 60 s, but the 90 s minimum still holds it back.
  EXPECT_EQ(env.page.sends().size(), 3u) << "within 90 s";

  env.clock.advance_secs(40); // 100 s after the first answers
  inbox(3);
  env.loop.pass();
  // After 100 s the two 90 s waits are over, while u300 still has 200 s to go.
  EXPECT_EQ(env.page.sent_targets(), (Targets{"ut", "u30", "u300", "ut", "u30"}));

  env.clock.advance_secs(210); // past 300 s
  inbox(4);
  env.loop.pass();
  // Now 60 + 40 + 210 = 310 s after the first answers and 210 s after the second ones, so all
  // three reply again: 5 + 3 = 8.
  EXPECT_EQ(env.page.sent_targets().size(), 8u);
}

// Covers three ways in which a conversation counts as hidden: an id like "h:1", the hidden flag in
// the contacts, and the hidden field of the inbox item.
TEST(AutoReplyLoop, HiddenConversationSendsThePin) {
  One env;
  env.rule("a1", "r1", "giá");
  env.setting("a1", "hidden_pin", "1234");
  env.contact("a1", "uc", "Ẩn", true);
  env.contact("a1", "hnamed", "Tên từ danh bạ");
  // The item's text is empty and an empty text matches no rule, so only an override can bring
  // about this reply.
  env.override_("a1", "hnamed", "on", "rule", "r1");
  env.loop.pass();
  auto from_memory = item("hnamed", "", 5, 2, "friend", nullptr, "x");
  // item() would replace an empty name with "Tên hnamed", so a placeholder is passed first and
  // cleared here.
  from_memory["name"] = "";
  from_memory["hidden"] = true;
  env.page.set_inbox(json::array({item("h:1", "giá", 5), item("uc", "giá", 5), from_memory, item("u", "giá", 5)}));
  env.loop.pass();
  const auto sends = env.page.sends();
  ASSERT_EQ(sends.size(), 4u);
  // Sends follow the inbox order, so the first three are the hidden conversations and the fourth
  // is the plain one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sends[i].params["hidden"], true) << i;
    EXPECT_EQ(sends[i].params["hiddenPin"], "1234") << i;
  }
  EXPECT_EQ(sends[2].params["query"], "Tên từ danh bạ") << "an empty name is taken from the contacts";
  EXPECT_EQ(sends[3].params["hidden"], false);
  // The account does have a PIN set, but it must not go out with a conversation that is not
  // hidden.
  EXPECT_EQ(sends[3].params["hiddenPin"], nullptr);
}

TEST(AutoReplyLoop, InactiveMissingViewBusyGateAndFailures) {
  One env;
  // Has everything a2 needs to be active except an open page, so it must neither prime nor disturb
  // the pass.
  env.account("a2"); // no view
  env.auto_reply_on("a2");
  env.rule("a2", "r2", "giá");
  env.account("fb", "facebook");
  env.auto_reply_on("fb");
  env.rule("fb", "rfb", "giá");
  // The page is open on purpose: if it is not polled, the reason is the account's kind and not a
  // missing view.
  Page fb_page(env, "fb");

  // a1 has no rule and no override: inactive, its page is not polled.
  env.loop.pass();
  EXPECT_TRUE(env.page.page->calls("inbox").empty());
  EXPECT_TRUE(fb_page.page->calls("inbox").empty()) << "Facebook accounts are left alone";
  EXPECT_FALSE(env.loop.state.primed.contains("a2"));

  env.rule("a1", "r1", "giá");
  env.page.set_inbox(json::array({item("u1", "giá", 1)}));
  {
    // Held until the end of the block; the braces matter, because the next pass can take the gate
    // only after this holder is gone.
    auto held = queue::try_take(env.state->gate, "a1", "khác");
    ASSERT_TRUE(held);
    env.loop.pass();
    EXPECT_TRUE(env.page.page->calls("inbox").empty()) << "a busy account is skipped";
  }
  // The skipped pass took no baseline, so this one only records.
  env.loop.pass(); // primes with u1 at 1
  env.page.set_inbox(json::array({item("u1", "giá", 2)}));
  env.page.fail_sends("Error: không có kết quả tìm kiếm");
  env.loop.pass();
  EXPECT_EQ(env.page.sends().size(), 1u);
  auto log = env.log_rows("a1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].error, std::optional<std::string>("Error: không có kết quả tìm kiếm"));
  EXPECT_EQ(env.shell.events().payloads("auto-reply").size(), 1u) << "a failure is reported like a success";
  env.page.fail_sends("");
  // Sends would succeed again, but u1 is still at 2, and that message was recorded as seen
  // although its send failed.
  env.loop.pass();
  EXPECT_EQ(env.page.sends().size(), 1u) << "a failed send is not retried";

  // Switched off: leaves the primed set; switched on again: a new baseline.
  env.setting("a1", "auto_reply_enabled", "0");
  // The rule is still there, but with the setting at 0 and no override the account is inactive, so
  // the pass forgets that it was primed.
  env.loop.pass();
  EXPECT_FALSE(env.loop.state.primed.contains("a1"));
  env.auto_reply_on("a1");
  // 3 is newer than the 2 seen earlier, so a loop that had kept the old baseline would answer
  // here.
  env.page.set_inbox(json::array({item("u1", "giá", 3)}));
  env.loop.pass();
  EXPECT_EQ(env.page.sends().size(), 1u) << "the first poll after switching on answers nothing";
  env.page.set_inbox(json::array({item("u1", "giá", 4)}));
  env.loop.pass();
  EXPECT_EQ(env.page.sends().size(), 2u);
}

// The reverse of the case where unusable answers come first: once taken, a baseline survives
// failed and unreadable polls.
TEST(AutoReplyLoop, InboxErrorOrOddAnswerKeepsTheAccountPrimed) {
  One env;
  env.rule("a1", "r1", "giá");
  env.loop.pass();
  ASSERT_TRUE(env.loop.state.primed.contains("a1"));
  env.page.page->on("inbox", support::PageReply::fail("Error: not ready"));
  env.loop.pass();
  EXPECT_TRUE(env.loop.state.primed.contains("a1"));
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
  env.page.page->on("inbox", support::PageReply::ok(json{{"not", "a list"}}));
  env.loop.pass();
  EXPECT_TRUE(env.page.sends().empty());
  env.page.page->on("inbox", support::PageReply::ok(json::array({item("u1", "giá", 1)})));
  env.loop.pass();
  // If the bad answers had dropped the baseline, this pass would only have recorded u1.
  EXPECT_EQ(env.page.sent_targets(), Targets{"u1"}) << "still primed: the new message is answered";
}

TEST(AutoReplyLoop, FirstPassFiveSecondsAfterStartThenAfterEachPass) {
  One env;
  env.rule("a1", "r1", "giá");
  // Cancelled at the end: the loop never ends by itself.
  asio::cancellation_signal stop;
  // Starts the real loop in place of the Loop driver, so the test itself has to move the sleeper
  // for each wait.
  auto f = asio::co_spawn(env.rt.executor(), autoreply::auto_reply_loop(env.state),
                          asio::bind_cancellation_slot(stop.slot(), asio::use_future));
  // The loop starts on the executor, so its sleep must be registered before the clock moves;
  // otherwise the advance would not count towards it.
  ASSERT_TRUE(env.sleeper.wait_for_pending(1));
  EXPECT_EQ(env.sleeper.requested(), std::vector<std::uint64_t>{5000});
  env.sleeper.advance_ms(4999);
  // Real time in which a pass started too early would show up; the next advance supplies the last
  // of the 5000 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(env.page.page->calls("inbox").empty());
  env.sleeper.advance_ms(1);
  // The pass runs, then the loop sleeps 5 s again.
  for (int i = 0; i < 1000 && env.sleeper.requested().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(env.page.page->calls("inbox").size(), 1u);
  // The second wait is requested only after the pass, so the interval runs from the end of one
  // pass to the start of the next.
  EXPECT_EQ(env.sleeper.requested(), (std::vector<std::uint64_t>{5000, 5000}));
  // Posted instead of fired here, because a cancellation signal must not be emitted on one thread
  // while the loop uses its slot on another.
  asio::post(env.rt.executor(), [&] { stop.emit(asio::cancellation_type::all); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Cancelling the sleep surfaces as an exception from the coroutine, which the future hands on.
  EXPECT_THROW(f.get(), std::system_error);
}

} // namespace
