// Group posts whose run was cut short by the end of the program (killed
// while they were posting). At the next start, the one whose page had been
// asked to publish it is failed with a text saying it may be in the group
// and is never posted again by itself; the one whose run never reached that
// step was not posted: it goes back to the queue, says so, and is posted.
#include "unit/lib/host_pages_fixture.hpp"

namespace {

using hosttest::json;
using PostingRestart = hosttest::HostPages;

TEST_F(PostingRestart, OnlyAPostAtItsPageIsCalledPossiblyPostedAfterARestart) {
  start(false);
  const std::string acc = account("Trang", "facebook");
  const auto [group_id, group_url] = group(acc);
  // Two immediate posts: the first reaches "createPost", which the page never
  // answers; the second waits for the first. Both rows are in posting.
  json answers = facebook_answers(group_url);
  answers["createPost"] = nullptr;
  script(acc, answers);
  std::vector<std::string> ids;
  for (const char* text : {"Bài một", "Bài hai"}) {
    host->start("fb_create_post", {{"accountId", acc}, {"groupId", group_id}, {"text", text}, {"images", json::array()}});
    ASSERT_TRUE(host->wait_until([&] {
      for (const auto& p : call("fb_list_posts", {{"accountId", acc}}))
        if (p["text"] == text && p["status"] == "posting") {
          ids.push_back(p["id"]);
          return true;
        }
      return false;
    }));
  }
  ASSERT_TRUE(host->step_until([&] { return page_calls(acc, "createPost").size() == 1; }, 60));
  host->kill();

  // The next start, loops running and the page ready to post.
  start(true);
  script(acc, facebook_answers(group_url));
  auto first = *post(acc, ids[0]);
  EXPECT_EQ(first["status"], "failed");
  EXPECT_EQ(first["error"],
            "Gián đoạn khi app tắt lúc đang đăng: có thể bài đã lên nhóm. Mở nhóm kiểm tra trước khi bấm \"Thử lại\" "
            "(bài này không tự đăng lại).");
  EXPECT_EQ(first["postedAt"], nullptr);
  auto second = *post(acc, ids[1]);
  EXPECT_EQ(second["status"], "queued");
  EXPECT_EQ(second["error"], "Gián đoạn khi app tắt trước khi đăng: bài chưa lên nhóm, sẽ đăng lại theo lịch.");
  EXPECT_NE(host->log().find("1 post(s) were being posted when a previous run ended; failed, not posted again"),
            std::string::npos);
  EXPECT_NE(host->log().find("1 post(s) were left waiting for their page by a previous run; back in the queue"),
            std::string::npos);

  // The queued one is posted by the scheduler; the failed one never is.
  ASSERT_TRUE(host->step_until([&] { return post_status(acc, ids[1]) == "posted"; }, 120, 5));
  EXPECT_EQ(page_calls(acc, "createPost").size(), 1u);
  EXPECT_EQ(post_status(acc, ids[0]), "failed");

  // The user deletes the failed one.
  EXPECT_EQ(call("fb_delete_post", {{"id", ids[0]}}), 1);
  EXPECT_EQ(post_status(acc, ids[0]), "(deleted)");
}

} // namespace
