// One request through a fake page: what the page is asked, how each answer
// is recorded on the row, and the two commands around it.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "queue/gate.hpp"
#include "support/async_test.hpp"

namespace {

using frtest::Env;
using support::PageReply;

// One row of the send table. `reply` is scripted as the page's answer, `status`, `error` and
// `message_stored` are checked on the stored row, and `ok` is checked on what send_one returns.
// Row and result can differ: when the page answers but shows no button, the row becomes failed
// while send_one still returns a value.
struct SendCase {
  const char* name;
  PageReply reply;
  std::string status;
  // Nullopt is a real expectation here: the old error seeded on the row must be gone after the
  // send.
  std::optional<std::string> error;
  // True when the rendered greeting must replace the text on the row. False means the old text
  // must survive, which holds in each case where the page did not report a send.
  bool message_stored;
  bool ok;
};

class SendOutcome : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendOutcome, RecordedOnTheRow) {
  const auto& c = GetParam();
  Env env;
  auto account = env.account("a1", std::string("Shop Hoa"));
  auto page = env.page_for("a1");
  page->on("addFriend", c.reply);
  env.setting("a1", "message", "Chào {name}, {me} ở {group}");
  auto r = env.put("r1");
  // Puts old values in both columns, so that a cleared error and a kept message can be told apart
  // from columns that were empty all along.
  env.sql("UPDATE friend_requests SET message = 'cũ', error = 'trước' WHERE id = 'r1'");

  auto done = support::run_sync(env.rt.executor(), friends::send_one(*env.state, account, r, env.rng, {}));
  EXPECT_EQ(done.has_value(), c.ok) << c.name;
  if (!c.ok) {
    // Reads `c.error` without a check, so each table row with `ok` false must also give an error
    // text.
    EXPECT_EQ(done.error().text, *c.error);
  }

  auto calls = page->calls("addFriend");
  // Must be an ASSERT: the lines below index calls[0].
  ASSERT_EQ(calls.size(), 1u);
  // Checked for each case, also those that end without a send, because the text is rendered and
  // handed over before the page's answer is known. {name} comes from the row, {me} from the
  // account's Zalo name and {group} from the row's group.
  EXPECT_EQ(calls[0].params["message"], "Chào Người r1, Shop Hoa ở Nhóm Bán Hàng");
  EXPECT_EQ(calls[0].params["groupQuery"], "Nhóm Bán Hàng");
  EXPECT_EQ(calls[0].params["uid"], "ur1");

  auto row = env.read("r1");
  EXPECT_EQ(row.status, c.status) << c.name;
  EXPECT_EQ(row.error, c.error) << c.name;
  EXPECT_EQ(row.message, c.message_stored ? std::optional<std::string>("Chào Người r1, Shop Hoa ở Nhóm Bán Hàng")
                                          : std::optional<std::string>("cũ"));
  // The stamp follows the recorded status and not the page's `sent` flag. In the "pending" case
  // the page answers sent=false, yet the row becomes sent and gets a time.
  if (c.status == "sent") {
    EXPECT_EQ(row.sent_at, env.now());
  } else {
    EXPECT_EQ(row.sent_at, std::nullopt);
  }
}

// Only the boolean true counts as sent: the string "true" and an array both end in the error for a
// missing button. With sent=false, `already` decides: pending gives sent, friend gives accepted,
// none gives failed. Only a page call that itself fails makes send_one return an error, and that
// text also lands on the row.
INSTANTIATE_TEST_SUITE_P(
    Table, SendOutcome,
    ::testing::Values(
        SendCase{"sent", PageReply::ok({{"sent", true}, {"buttons", {"x"}}}), "sent", std::nullopt, true, true},
        SendCase{"pending", PageReply::ok({{"sent", false}, {"already", "pending"}}), "sent", std::nullopt, false, true},
        SendCase{"friend", PageReply::ok({{"sent", false}, {"already", "friend"}}), "accepted", std::nullopt, false, true},
        SendCase{"none", PageReply::ok({{"sent", false}, {"already", "none"}}), "failed",
                 std::string("Zalo không hiện nút Kết bạn"), false, true},
        SendCase{"sent as text", PageReply::ok({{"sent", "true"}}), "failed", std::string("Zalo không hiện nút Kết bạn"),
                 false, true},
        SendCase{"not an object", PageReply::ok(runtime::json::array()), "failed",
                 std::string("Zalo không hiện nút Kết bạn"), false, true},
        SendCase{"page error", PageReply::fail("Zalo không mở hộp lời mời kết bạn"), "failed",
                 std::string("Zalo không mở hộp lời mời kết bạn"), false, false}));

// No window: the page was never asked, so the request keeps its status and
// text; only the caller hears why.
TEST(SendOne, ARequestThatCouldNotReachThePageIsLeftAsItWas) {
  Env env;
  // No page_for call follows, unlike in the other send tests; that is what leaves this account
  // without a window.
  auto account = env.account("a1");
  auto r = env.put("r1");
  auto done = support::run_sync(env.rt.executor(), friends::send_one(*env.state, account, r, env.rng, {}));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text, bridge::kWindowNotOpen);
  auto row = env.read("r1");
  EXPECT_EQ(row.status, "queued");
  EXPECT_EQ(row.error, std::nullopt);
  EXPECT_EQ(row.updated_at, r.updated_at);
}

TEST(SendOne, PhoneRowUsesThePhoneMethodTemplateAndAccountName) {
  Env env;
  auto account = env.account("a1"); // no Zalo name: the account's own name
  auto page = env.page_for("a1");
  page->on("addFriendByPhone", PageReply::ok({{"sent", true}, {"matched", "Lan"}}));
  // Uses all three placeholders, with brackets around {group} so that an empty group is visible in
  // the result as "[]".
  env.setting("a1", "phone_message", "{me} gửi {name}, nhóm [{group}]");
  // The fixture's row comes with a group, so group id and name are blanked by hand to get the
  // shape of a row added by phone number.
  auto r = Env::make("p1");
  r.uid = "p:0912345678";
  r.name = "Lan";
  r.group_id = "";
  r.group_name = "";
  r.phone = "0912345678";
  env.put(r);
  ASSERT_TRUE(support::run_sync(env.rt.executor(), friends::send_one(*env.state, account, r, env.rng, {})));
  auto calls = page->calls("addFriendByPhone");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params["message"], "Acc a1 gửi Lan, nhóm []");
  EXPECT_EQ(calls[0].params["phone"], "0912345678");
  // The phone route must replace the member route; asking by both would make two requests for one
  // row.
  EXPECT_TRUE(page->calls("addFriend").empty());
}

// One row of the recall table. `error` is what the stored row must hold and `result_error` is what
// recall_one must return. They are separate because a page error is stored with the prefix "thu
// hồi: " but returned without it, and a missing recall button is returned but leaves the row's
// error empty.
struct RecallCase {
  const char* name;
  PageReply reply;
  std::string status;
  std::optional<std::string> error;
  // Nullopt means that recall_one must succeed.
  std::optional<std::string> result_error;
};

class RecallOutcome : public ::testing::TestWithParam<RecallCase> {};

TEST_P(RecallOutcome, RecordedOnTheRow) {
  const auto& c = GetParam();
  Env env;
  auto account = env.account("a1");
  auto page = env.page_for("a1");
  page->on("recallFriendRequest", c.reply);
  auto r = env.put("r1", "sent", env.now() - 100);
  // Moves the clock after the row is stored, so the send and recall times differ. The row was sent
  // at now - 100, which is now - 105 once these 5 seconds have passed, and a recall must leave
  // that time alone.
  env.clock.advance_secs(5);

  auto done = support::run_sync(env.rt.executor(), friends::recall_one(*env.state, account, r, {}));
  if (c.result_error) {
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().text, *c.result_error);
  } else {
    // The streamed text is evaluated only when the check fails, so error() is not read on a
    // successful result.
    EXPECT_TRUE(done) << c.name << ": " << done.error().text;
  }
  auto row = env.read("r1");
  EXPECT_EQ(row.status, c.status) << c.name;
  EXPECT_EQ(row.error, c.error) << c.name;
  // Depends on the final status alone, so the "gone" case is stamped too, although the page
  // recalled nothing itself.
  EXPECT_EQ(row.recalled_at, c.status == "recalled" ? std::optional<std::int64_t>(env.now()) : std::nullopt);
  EXPECT_EQ(row.sent_at, env.now() - 105);
}

// With recalled=false the `state` decides. not_pending still ends as recalled, with a note in the
// error column; friend becomes accepted; pending and unknown keep the row sent, so it can be
// recalled again.
INSTANTIATE_TEST_SUITE_P(
    Table, RecallOutcome,
    ::testing::Values(
        RecallCase{"recalled", PageReply::ok({{"recalled", true}, {"state", "not_pending"}}), "recalled", std::nullopt,
                   std::nullopt},
        RecallCase{"gone", PageReply::ok({{"recalled", false}, {"state", "not_pending"}}), "recalled",
                   std::string("Lời mời không còn chờ trên Zalo"), std::nullopt},
        RecallCase{"friend", PageReply::ok({{"recalled", false}, {"state", "friend"}}), "accepted", std::nullopt,
                   std::nullopt},
        RecallCase{"pending", PageReply::ok({{"recalled", false}, {"state", "pending"}}), "sent", std::nullopt,
                   std::string("Không thấy nút thu hồi")},
        RecallCase{"unknown", PageReply::ok({{"recalled", false}, {"state", "unknown"}}), "sent", std::nullopt,
                   std::string("Không thấy nút thu hồi")},
        RecallCase{"page error", PageReply::fail("không thấy 'X' trong nhóm N (đã rời nhóm?)"), "sent",
                   std::string("thu hồi: không thấy 'X' trong nhóm N (đã rời nhóm?)"),
                   std::string("không thấy 'X' trong nhóm N (đã rời nhóm?)")}));

TEST(CheckAccepted, MarksFromTheFriendIdsAndIgnoresOtherShapes) {
  Env env;
  env.account("a1");
  auto page = env.page_for("a1");
  // The fixture builds a uid as "u" plus the row id, so friend id "us" stands for row "s".
  env.put("s", "sent", env.now() - 10);
  env.put("q");
  env.put("f", "failed");
  // Three answers that must change nothing: an object around the list, a list with a number in it,
  // and an empty list. The second one holds "us", which would match row s, so a count of 0 shows
  // that one wrong element discards the whole list.
  for (const auto& bad : {runtime::json::parse(R"({"ids":["us"]})"), runtime::json::parse(R"(["us", 5])"),
                          runtime::json::array()}) {
    page->on("friendIds", PageReply::ok(bad));
    EXPECT_EQ(support::run_sync(env.rt.executor(), friends::check_accepted(*env.state, "a1")),
              friends::Result<std::uint64_t>(0u));
  }
  EXPECT_EQ(env.read("s").status, "sent");
  // Two rows change: s was sent and q was queued. Row f is failed and stays so, and "other"
  // belongs to no row.
  page->on("friendIds", PageReply::ok({"us", "uq", "uf", "other"}));
  EXPECT_EQ(support::run_sync(env.rt.executor(), friends::check_accepted(*env.state, "a1")),
            friends::Result<std::uint64_t>(2u));
  EXPECT_EQ(env.read("f").status, "failed");
  page->on("friendIds", PageReply::fail("boom"));
  EXPECT_EQ(support::run_sync(env.rt.executor(), friends::check_accepted(*env.state, "a1")).error(), "boom");
}

TEST(SendNow, WaitsForTheGateThenSendsEmitsAndAnswersTheRow) {
  Env env;
  env.account("a1");
  auto page = env.page_for("a1");
  page->on("addFriend", PageReply::ok({{"sent", true}}));
  env.put("r1");
  // Holds the account's gate as another job would, so the send below has to queue behind it until
  // `other` is reset.
  auto other = queue::try_take(env.state->gate, "a1", "Đang đồng bộ danh bạ từ Zalo");
  ASSERT_TRUE(other);
  // Started without waiting for its end, since this thread has to look at the page and then free
  // the gate while the command is pending.
  auto f = support::start(env.rt.executor(), friends::send_or_recall_now(*env.state, "r1", false, env.seams()));
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(page->calls().empty());
  other.reset();
  // The ten seconds are only an upper limit. Without this ASSERT, a command that never finishes
  // would block the test in f.get().
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto row = f.get();
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->status, "sent");
  EXPECT_EQ(env.ready_calls, std::vector<std::string>{"a1"});
  EXPECT_EQ(env.shell.events().count("friends-changed"), 1u);
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
  auto history = queue::snapshot(env.state->gate).history;
  ASSERT_FALSE(history.empty());
  // Both jobs have held the gate by now, so finding the send's note at the front shows that the
  // history starts with the latest one.
  EXPECT_EQ(history.front().note, "Đang gửi lời mời kết bạn");
}

TEST(SendNow, Refusals) {
  Env env;
  env.account("a1");
  auto page = env.page_for("a1");
  env.put("r1", "sent", env.now() - 10);
  // A row whose account "gone" is never created: the request is found, but its account is not.
  auto orphan = Env::make("r2", "gone");
  env.put(orphan);

  // The last flag picks the action, true for recall and false for send. An unknown id is refused
  // with the same text whichever is wanted.
  auto missing = support::run_sync(env.rt.executor(), friends::send_or_recall_now(*env.state, "zz", true, env.seams()));
  EXPECT_EQ(missing.error(), "Không thấy lời mời");
  auto no_account =
      support::run_sync(env.rt.executor(), friends::send_or_recall_now(*env.state, "r2", false, env.seams()));
  EXPECT_EQ(no_account.error(), "Không tìm thấy tài khoản");

  // A logged-out page: the readiness error, row untouched, no event, gate free.
  env.ready_result = std::unexpected(std::string("Tài khoản chưa đăng nhập (đang ở trang QR)"));
  auto logged_out =
      support::run_sync(env.rt.executor(), friends::send_or_recall_now(*env.state, "r1", true, env.seams()));
  EXPECT_EQ(logged_out.error(), "Tài khoản chưa đăng nhập (đang ở trang QR)");
  // The readiness check comes before the page call, so a logged-out account costs no page request
  // and leaves the row as it was.
  EXPECT_TRUE(page->calls().empty());
  EXPECT_EQ(env.read("r1").status, "sent");
  EXPECT_EQ(env.shell.events().count("friends-changed"), 0u);
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));

  // A page error is the command's error and is recorded, without an event.
  env.ready_result = {};
  page->on("recallFriendRequest", PageReply::fail("lỗi trang"));
  auto failed = support::run_sync(env.rt.executor(), friends::send_or_recall_now(*env.state, "r1", true, env.seams()));
  EXPECT_EQ(failed.error(), "lỗi trang");
  // The recorded text carries the prefix while the command's own error does not.
  EXPECT_EQ(env.read("r1").error, std::optional<std::string>("thu hồi: lỗi trang"));
  EXPECT_EQ(env.shell.events().count("friends-changed"), 0u);
}

} // namespace
