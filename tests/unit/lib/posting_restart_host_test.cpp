// A group post whose run was cut short by the end of the program (killed
// while it was posting): at the next start it is failed with a text saying
// it may be in the group, with a warning in the log; it is never posted
// again by itself, and the user can delete it or post it again.
#include "unit/lib/host_pages_fixture.hpp"

namespace {

using hosttest::json;
using PostingRestart = hosttest::HostPages;

TEST_F(PostingRestart, APostKilledWhilePostingIsFailedAtTheNextStartAndNeverPostedByItself) {
  start(false);
  const std::string acc = account("Trang", "facebook");
  const auto [group_id, group_url] = group(acc);
  // Two immediate posts: the first waits for a page that does not answer,
  // the second for the first; both rows are in posting.
  for (const char* text : {"Bài một", "Bài hai"})
    host->start("fb_create_post", {{"accountId", acc}, {"groupId", group_id}, {"text", text}, {"images", json::array()}});
  std::vector<std::string> ids;
  ASSERT_TRUE(host->wait_until([&] {
    ids.clear();
    for (const auto& p : call("fb_list_posts", {{"accountId", acc}}))
      if (p["status"] == "posting") ids.push_back(p["id"]);
    return ids.size() == 2;
  }));
  host->kill();

  // The next start, loops running and the page ready to post.
  start(true);
  for (const auto& id : ids) {
    auto row = *post(acc, id);
    EXPECT_EQ(row["status"], "failed");
    EXPECT_EQ(row["error"],
              "Gián đoạn khi app tắt lúc đang đăng: có thể bài đã lên nhóm. Mở nhóm kiểm tra trước khi bấm \"Thử lại\" "
              "(bài này không tự đăng lại).");
    EXPECT_EQ(row["postedAt"], nullptr);
  }
  EXPECT_NE(host->log().find("2 post(s) were being posted when a previous run ended; failed, not posted again"),
            std::string::npos);
  script(acc, facebook_answers(group_url));
  EXPECT_FALSE(host->step_until([&] { return !page_calls(acc, "createPost").empty(); }, 120, 5));
  EXPECT_EQ(post_status(acc, ids[0]), "failed");

  // The user deletes one and posts the other again.
  EXPECT_EQ(call("fb_delete_post", {{"id", ids[0]}}), 1);
  EXPECT_EQ(post_status(acc, ids[0]), "(deleted)");
  EXPECT_EQ(call("fb_post_now", {{"id", ids[1]}}), 1);
  ASSERT_TRUE(host->step_until([&] { return post_status(acc, ids[1]) == "posted"; }, 60));
  EXPECT_EQ(page_calls(acc, "createPost").size(), 1u);
}

} // namespace
