// One campaign pass through its seams: which account gets which page work,
// quota, gap and phone cap, and the accepted-check memory.
#include <gtest/gtest.h>

#include "accounts/readiness.hpp"
#include "db/kv.hpp"
#include "desktop/desktop.hpp"
#include "fixture.hpp"
#include "queue/gate.hpp"
#include "support/async_test.hpp"

namespace {

using frtest::Env;
using support::PageReply;

struct LoopEnv : Env {
  std::shared_ptr<support::FakePage> page;
  friends::AcceptedChecks checks;

  LoopEnv() {
    account("a1", std::string("Shop"));
    page = page_for("a1");
    page->on("status", PageReply::ok({{"loggedIn", true}, {"host", "chat.zalo.me"}}));
    page->on("friendIds", PageReply::ok(runtime::json::array()));
    page->on("addFriend", PageReply::ok({{"sent", true}}));
    page->on("addFriendByPhone", PageReply::ok({{"sent", true}}));
    page->on("recallFriendRequest", PageReply::ok({{"recalled", true}}));
  }
  void on(bool enabled, bool auto_recall) {
    setting("a1", "enabled", enabled ? "1" : "0");
    setting("a1", "auto_recall", auto_recall ? "1" : "0");
  }
  void account_setting(const std::string& key, const std::string& value) {
    state->with_db([&](db::Connection& c) { ASSERT_TRUE(db::kv_put(c, key + ":a1", value)); });
  }
  void pass() { support::run_sync(rt.executor(), friends::campaign_pass(*state, checks, seams())); }
  std::size_t sends() { return page->calls("addFriend").size() + page->calls("addFriendByPhone").size(); }
};

TEST(CampaignPass, OffAccountsAndMissingViewsAreLeftAlone) {
  LoopEnv env;
  env.put("q");
  env.pass(); // both switches off by default
  env.on(true, false);
  env.account("fb", std::nullopt, "facebook");
  env.setting("fb", "enabled", "1");
  env.page_for("fb");
  env.account("noview");
  env.setting("noview", "enabled", "1");
  EXPECT_TRUE(env.page->calls().empty());
  // a1 now works; fb (a Facebook account) and noview (no view) do not
  env.pass();
  EXPECT_EQ(env.sends(), 1u);
  EXPECT_TRUE(env.shell.page("zalo-fb")->calls().empty());
  EXPECT_EQ(env.checks.count("fb"), 0u);
  EXPECT_EQ(env.checks.count("noview"), 0u);
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
  EXPECT_EQ(queue::snapshot(env.state->gate).history.front().note, "Đang kết bạn tự động");
}

TEST(CampaignPass, AcceptedCheckAtMostEveryFiveMinutes) {
  LoopEnv env;
  env.on(false, true);
  env.page->on("friendIds", PageReply::ok({"uq"}));
  env.put("q");
  env.pass();
  EXPECT_EQ(env.page->calls("friendIds").size(), 1u);
  EXPECT_EQ(env.read("q").status, "accepted");
  EXPECT_EQ(env.shell.events().count("friends-changed"), 1u);
  env.clock.advance_secs(299);
  env.pass();
  EXPECT_EQ(env.page->calls("friendIds").size(), 1u);
  env.clock.advance_secs(1);
  env.page->on("friendIds", PageReply::fail("timeout")); // dropped; still counts as a check
  env.pass();
  env.pass();
  EXPECT_EQ(env.page->calls("friendIds").size(), 2u);
  EXPECT_EQ(env.shell.events().count("friends-changed"), 1u);
}

TEST(CampaignPass, BusyAccountIsSkippedAndItsCheckNotRecorded) {
  LoopEnv env;
  env.on(true, true);
  env.put("q");
  auto other = queue::try_take(env.state->gate, "a1", "Đang gửi tin nhắn theo lịch");
  env.pass();
  EXPECT_TRUE(env.page->calls().empty());
  EXPECT_TRUE(env.checks.empty());
  other.reset();
  env.pass();
  EXPECT_EQ(env.sends(), 1u);
}

TEST(CampaignPass, RecallComesFirstAndSendsNothingInThatPass) {
  LoopEnv env;
  env.on(true, true);
  env.setting("a1", "recall_days", "2");
  env.put("old", "sent", env.now() - 2 * 86400 - 1);
  env.put("young", "sent", env.now() - 2 * 86400); // exactly at the cutoff: not due
  env.put("q");
  env.pass();
  EXPECT_EQ(env.page->calls("recallFriendRequest").size(), 1u);
  EXPECT_EQ(env.read("old").status, "recalled");
  EXPECT_EQ(env.read("young").status, "sent");
  EXPECT_EQ(env.sends(), 0u);
  EXPECT_EQ(env.shell.events().count("friends-changed"), 1u);

  // recall days 0: no recall; the send goes out
  env.setting("a1", "recall_days", "0");
  env.clock.advance_secs(5);
  env.pass();
  EXPECT_EQ(env.page->calls("recallFriendRequest").size(), 1u);
  EXPECT_EQ(env.sends(), 1u);
}

TEST(CampaignPass, FailedAutomaticRecallMarksTheRowFailed) {
  LoopEnv env;
  env.on(false, true);
  env.page->on("recallFriendRequest", PageReply::ok({{"recalled", false}, {"state", "pending"}}));
  env.put("old", "sent", env.now() - 8 * 86400);
  env.pass();
  auto row = env.read("old");
  EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(row.error,
            std::optional<std::string>("Không tự thu hồi được (Không thấy nút thu hồi). Thu hồi tay trên Zalo nếu cần."));
  EXPECT_EQ(env.shell.events().count("friends-changed"), 1u);
  env.pass(); // a failed row is not picked again
  EXPECT_EQ(env.page->calls("recallFriendRequest").size(), 1u);
}

struct GapCase {
  const char* name;
  std::optional<std::int64_t> last_sent_ago;
  std::int64_t drawn; // the random extra gap
  bool sends;
};

class Gap : public ::testing::TestWithParam<GapCase> {};

TEST_P(Gap, GapPlusRandomExtra) {
  const auto& c = GetParam();
  LoopEnv env;
  env.on(true, false);
  env.setting("a1", "gap_secs", "90");
  if (c.last_sent_ago) env.put("s", "accepted", env.now() - *c.last_sent_ago);
  env.put("q");
  env.rng.push(c.drawn);
  env.pass();
  EXPECT_EQ(env.sends(), c.sends ? 1u : 0u) << c.name;
  EXPECT_EQ(env.rng.draws(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 45}})) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Gap,
                         ::testing::Values(GapCase{"never sent", std::nullopt, 45, true},
                                           GapCase{"just enough", 110, 20, true},
                                           GapCase{"one short", 109, 20, false},
                                           GapCase{"long ago", 100000, 45, true}));

// A page that cannot act fails every request it is given: the gap still
// runs from each attempt, so the page is driven no faster than the user set,
// while the daily quota counts only the requests that went out.
TEST(CampaignPass, FailedAttemptsArePacedLikeSends) {
  LoopEnv env;
  env.on(true, false);
  env.setting("a1", "gap_secs", "60");
  env.setting("a1", "per_day", "1");
  env.page->on("addFriend", PageReply::fail("Zalo không mở hộp lời mời kết bạn"));
  for (const char* id : {"q1", "q2", "q3"}) env.put(Env::make(id, "a1", 1772420000 + (id[1] - '0')));
  std::vector<std::size_t> attempts;
  for (int i = 0; i < 7; ++i) { // one pass every 20 s
    env.rng.push(0);
    env.pass();
    attempts.push_back(env.sends());
    env.clock.advance_secs(20);
  }
  EXPECT_EQ(attempts, (std::vector<std::size_t>{1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(env.read("q1").status, "failed");
  EXPECT_EQ(env.read("q2").status, "failed");

  // The quota of one a day is still free: a page that works again sends.
  env.page->on("addFriend", PageReply::ok({{"sent", true}}));
  env.put(Env::make("q4", "a1", 1772420009));
  env.clock.advance_secs(60);
  env.rng.push(0);
  env.pass();
  EXPECT_EQ(env.read("q4").status, "sent");
}

TEST(CampaignPass, DailyQuotaCountsEverySendOfTheDay) {
  LoopEnv env;
  env.on(true, true);
  env.setting("a1", "per_day", "2");
  env.put("t1", "accepted", env.now() - 3600);
  env.put("t2", "recalled", env.now() - 3000);
  env.put("q");
  env.pass();
  EXPECT_EQ(env.sends(), 0u);
  EXPECT_EQ(env.page->calls("friendIds").size(), 1u); // checks go on
  env.clock.advance_secs(14 * 3600); // past 00:00 at UTC+7
  env.pass();
  EXPECT_EQ(env.sends(), 1u);
}

TEST(CampaignPass, PhoneCapHoldsBackOnlyPhoneRows) {
  LoopEnv env;
  env.on(true, false);
  env.account_setting("phone_daily_cap", "1");
  auto sent_phone = Env::make("sp", "a1", 10);
  sent_phone.status = "sent";
  sent_phone.sent_at = env.now() - 3600;
  sent_phone.phone = "0900000000";
  env.put(sent_phone);
  auto p = Env::make("p", "a1", 100);
  p.phone = "0912345678";
  env.put(p);
  env.put(Env::make("m", "a1", 200));
  env.pass();
  EXPECT_EQ(env.read("m").status, "sent");
  EXPECT_EQ(env.read("p").status, "queued");

  // cap 0: no cap
  env.account_setting("phone_daily_cap", "0");
  env.clock.advance_secs(3600);
  env.pass();
  EXPECT_EQ(env.read("p").status, "sent");
}

TEST(CampaignPass, DatabaseErrorIsLoggedAndTheGateReleased) {
  LoopEnv env;
  env.on(true, true);
  env.sql("DROP TABLE friend_requests");
  env.pass();
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
  EXPECT_EQ(env.sends(), 0u);
}

// A page that is not ready gets no work at all (no check, no recall, no
// send): nothing is failed or recalled by an outage. The account is held
// until its page reports itself logged in, and the user is told once.
TEST(CampaignPass, APageThatIsNotReadyGetsNoWorkAndTheAccountWaits) {
  LoopEnv env;
  env.on(true, true);
  env.setting("a1", "recall_days", "2");
  env.put("old", "sent", env.now() - 8 * 86400);
  env.put("q");
  env.ready_result = std::unexpected(std::string("Tài khoản chưa đăng nhập (đang ở trang QR)"));
  env.pass();
  EXPECT_EQ(env.ready_calls, std::vector<std::string>{"a1"});
  EXPECT_TRUE(env.page->calls().empty());
  EXPECT_EQ(env.read("q").status, "queued");
  EXPECT_EQ(env.read("q").error, std::nullopt);
  EXPECT_EQ(env.read("old").status, "sent");
  EXPECT_TRUE(env.checks.empty());
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
  desktop::wait_notifications_idle();
  ASSERT_EQ(env.shell.notifications().size(), 1u);
  EXPECT_NE(env.shell.notifications()[0].body.find("cần đăng nhập lại"), std::string::npos);

  env.pass(); // held: not even asked
  EXPECT_EQ(env.ready_calls.size(), 1u);
  accounts::page_reported_ready(*env.state, "a1");
  env.pass(); // asked again, still not ready: the same outage
  EXPECT_EQ(env.ready_calls.size(), 2u);
  EXPECT_TRUE(env.page->calls().empty());
  desktop::wait_notifications_idle();
  EXPECT_EQ(env.shell.notifications().size(), 1u);

  // The hold's pause ends; the page is ready now: the work goes on.
  env.ready_result = {};
  env.clock.advance_secs(accounts::kPageHoldSecs);
  env.pass();
  EXPECT_EQ(env.read("old").status, "recalled");
  env.clock.advance_secs(60);
  env.pass();
  EXPECT_EQ(env.read("q").status, "sent");
}

TEST(CampaignLoop, FirstPassComesOneSleepAfterStart) {
  LoopEnv env;
  env.on(true, false);
  env.put("q");
  support::start(env.rt.executor(), friends::campaign_loop(env.state));
  ASSERT_TRUE(env.sleeper.wait_for_pending(1));
  EXPECT_EQ(env.sleeper.requested(), std::vector<std::uint64_t>{20000});
  EXPECT_TRUE(env.page->calls().empty());
  env.sleeper.advance_ms(20000);
  ASSERT_TRUE(env.shell.events().wait_for("friends-changed", 1));
  ASSERT_TRUE(env.sleeper.wait_for_pending(1));
  EXPECT_EQ(env.sends(), 1u);
}

} // namespace
