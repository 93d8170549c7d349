// The post, profile and window commands through the dispatcher: argument
// binding, the answers' JSON forms, and the async commands' one answer.
#include <gtest/gtest.h>

#include "fbcore_fixture.hpp"
#include "unit/lib/fixture.hpp"

namespace {

using runtime::json;

// GoogleTest builds a new fixture for each test, so the stored rows, the open page and its
// scripted answers start afresh every time. The account goes in first because the group row and
// the page both name it.
struct Commands : ::testing::Test {
  fbtest::Env env;
  void SetUp() override {
    env.account("a1");
    env.group("g1", "a1", "Nhóm Một");
    env.open_page("a1");
  }
  libtest::CallResult call(const std::string& cmd, json args) { return libtest::call(*env.state, cmd, std::move(args)); }
};

TEST_F(Commands, ScheduleBindsItsArgumentsInOrder) {
  // The call also carries a fractional startAt, yet the error has to name groupIds, the earlier of
  // the two arguments. A bare string is not taken as a list of one.
  auto bad = call("fb_schedule_posts", {{"accountId", "a1"}, {"groupIds", "g1"}, {"text", "x"}, {"images", json::array()},
                                        {"startAt", 1.5}});
  ASSERT_FALSE(bad.answer);
  EXPECT_TRUE(bad.answer.error().starts_with("invalid args `groupIds` for command `fb_schedule_posts`: "))
      << bad.answer.error();
  // With groupIds now a real list, since {"g1"} in braces makes a JSON array of one, binding gets
  // as far as startAt. A number inside a string is not converted.
  auto frac = call("fb_schedule_posts", {{"accountId", "a1"}, {"groupIds", {"g1"}}, {"text", "x"},
                                         {"images", json::array()}, {"startAt", "100"}});
  ASSERT_FALSE(frac.answer);
  EXPECT_TRUE(frac.answer.error().starts_with("invalid args `startAt` for command `fb_schedule_posts`: "));

  // A start in the past is accepted: -5 comes back as a runAt equal to the fixture's current time.
  // A null gapMin passes like an absent one.
  auto ok = call("fb_schedule_posts", {{"accountId", "a1"}, {"groupIds", {"g1"}}, {"text", "x"},
                                       {"images", json::array()}, {"startAt", -5}, {"gapMin", nullptr}});
  ASSERT_TRUE(ok.answer) << ok.answer.error();
  EXPECT_TRUE(ok.answered_inline);
  auto rows = json::parse(*ok.answer);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["runAt"], env.now());
  std::vector<std::string> keys;
  // The ordered JSON type keeps the keys as they were written, so this checks the order of the
  // fields in the answer as well as their names.
  const auto ordered = runtime::ojson::parse(*ok.answer);
  for (const auto& [k, v] : ordered[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "accountId", "groupId", "groupName", "groupUrl", "text", "images",
                                            "status", "postUrl", "error", "createdAt", "postedAt", "runAt", "batchId",
                                            "attempts", "profileId", "profileName"}));
}

TEST_F(Commands, QueueAnswers) {
  // An account with no row gets the default figures, not an error. Comparing the raw text also
  // fixes key order and the explicit null.
  auto info = call("fb_scheduler_info", {{"accountId", "nobody"}});
  ASSERT_TRUE(info.answer);
  EXPECT_EQ(*info.answer, R"({"paused":false,"quietNow":false,"dailyCap":50,"postedToday":0,"capped":false,)"
                          R"("queued":0,"nextRunAt":null,"busy":false})");
  auto list = call("fb_list_posts", {{"accountId", "a1"}, {"limit", nullptr}});
  ASSERT_TRUE(list.answer);
  EXPECT_EQ(*list.answer, "[]");
  // An id that matches no post is a successful answer of 0 changed rows for all three commands.
  for (const char* cmd : {"fb_post_now", "fb_cancel_post", "fb_delete_post"}) {
    auto r = call(cmd, {{"id", "none"}});
    ASSERT_TRUE(r.answer) << cmd;
    EXPECT_EQ(*r.answer, "0") << cmd;
  }
}

TEST_F(Commands, PageCommandsAnswerOnce) {
  {
    // The inner block gives the mutex back before call() runs, so a fake step that needs it is not
    // left waiting.
    std::lock_guard lock(env.fb.mu);
    env.fb.create = support::PageReply::ok({{"dryRun", true}, {"typedChars", 3}, {"attached", 0}, {"closed", true}});
  }
  auto dry = call("fb_create_post", {{"accountId", "a1"}, {"groupId", "g1"}, {"text", "abc"},
                                     {"images", json::array()}, {"dryRun", true}});
  ASSERT_TRUE(dry.answer) << dry.answer.error();
  EXPECT_EQ(dry.replies, 1);
  EXPECT_EQ(json::parse(*dry.answer)["status"], "dry_run");

  // The page sends name before active and the answer prints active first: this answer goes through
  // the JSON type that sorts its keys.
  env.page->on("listProfiles", support::PageReply::ok(json::array({{{"name", "Lan Anh"}, {"active", true}}})));
  auto profiles = call("fb_list_profiles", {{"accountId", "a1"}});
  ASSERT_TRUE(profiles.answer) << profiles.answer.error();
  EXPECT_EQ(*profiles.answer, R"([{"active":true,"name":"Lan Anh"}])");

  auto reload = call("reload_account_window", {{"accountId", "nobody"}});
  ASSERT_FALSE(reload.answer);
  EXPECT_EQ(reload.answer.error(), "Không tìm thấy tài khoản");
  auto ok = call("reload_account_window", {{"accountId", "a1"}});
  ASSERT_TRUE(ok.answer) << ok.answer.error();
  EXPECT_EQ(*ok.answer, "null");
}

} // namespace

namespace {

TEST_F(Commands, GroupSyncRunsOnThePageStatusSteps) {
  env.page->on("myGroups", support::PageReply::ok(json::array(
                               {{{"fbId", "777"}, {"name", "Hội Cây Cảnh"}, {"url", "https://www.facebook.com/groups/777/"},
                                 {"note", nullptr}, {"total", 1}}})));
  auto r = call("fb_sync_groups", {{"accountId", "a1"}});
  ASSERT_TRUE(r.answer) << r.answer.error();
  auto list = json::parse(*r.answer);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["fbId"], "777");
  // The rows sent by the page above carry no profile id, so the command has to add this one
  // itself.
  EXPECT_EQ(list[0]["profileId"], "100");
  const auto navs = env.page->calls("navigate");
  ASSERT_EQ(navs.size(), 1u);
  EXPECT_TRUE(navs[0].params["url"].get<std::string>().ends_with("/groups/joins/"));

  // From here the fake page shows the login form. The group id comes from the sync answer, so the
  // lookup succeeds and the login check is what ends the command.
  env.fb.set("loginPage", true);
  auto out = call("fb_leave_group", {{"accountId", "a1"}, {"groupId", list[0]["id"]}});
  ASSERT_FALSE(out.answer);
  EXPECT_EQ(out.answer.error(), "Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập");
}

} // namespace
