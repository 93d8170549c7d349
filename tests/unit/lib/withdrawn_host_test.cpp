// Work the user cancels or deletes while its run waits for the account's
// page is not sent, and its row stays as the user left it; through the test
// host with its loops running.
#include "unit/lib/host_pages_fixture.hpp"

namespace {

using hosttest::json;

struct Withdrawn : hosttest::HostPages {
  void SetUp() override {
    HostPages::SetUp();
    start(true);
  }
};

TEST_F(Withdrawn, AJobCancelledOrDeletedWhileItsRunWaitsIsNotSent) {
  struct Case {
    const char* command;
    std::string status_after; // "(deleted)": no row
  };
  for (const Case& c : {Case{"cancel_job", "cancelled"}, Case{"delete_job", "(deleted)"}}) {
    SCOPED_TRACE(c.command);
    const std::string acc = account(std::string("Shop ") + c.command);
    auto made = call("add_jobs", {{"accountId", acc}, {"targets", json::array({{{"id", "u1"}, {"name", "An"}}})},
                                  {"text", "Chào"}});
    ASSERT_EQ(made.size(), 1u);
    const std::string id = made[0]["id"];

    // The run waits for a page that does not answer yet.
    ASSERT_TRUE(host->step_until([&] { return job_status(acc, id) == "running"; }, 60));
    const auto released = releases(acc);
    EXPECT_EQ(call(c.command, {{"id", id}}), 1);

    // The page becomes ready before the wait ends.
    script(acc, hosttest::zalo_ready_answers({{"sendMessage", {{"value", {{"ok", true}}}}}}));
    ASSERT_TRUE(host->step_until([&] { return releases(acc) > released; }, 30));
    EXPECT_TRUE(page_calls(acc, "sendMessage").empty());
    EXPECT_EQ(job_status(acc, id), c.status_after);
    if (auto row = job(acc, id)) {
      EXPECT_EQ((*row)["result"], nullptr);
      EXPECT_EQ((*row)["sentAt"], nullptr);
    }
  }
}

TEST_F(Withdrawn, AScheduledPostWithdrawnWhileItsRunWaitsIsNotPosted) {
  struct Case {
    std::vector<const char*> commands; // after "post now" on the post in posting
    std::string status_after;
    std::size_t posted; // createPost calls in the end
  };
  const std::vector<Case> cases = {
      {{"fb_cancel_post"}, "cancelled", 0},
      {{"fb_delete_post"}, "(deleted)", 0},
      // Only put back in the queue: this run does not post it, the next one
      // does, once.
      {{}, "posted", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string acc = account("Trang " + std::to_string(n++), "facebook");
    const auto [made, group_url] = post_waiting_for_page(acc);
    ASSERT_FALSE(HasFailure());
    const std::string id = made["id"];
    // (counted before the stop: the run ends at its next page call, which may
    // come at once)
    const auto released = releases(acc);
    EXPECT_EQ(call("fb_post_now", {{"id", id}}), 1);
    for (const char* cmd : c.commands) EXPECT_EQ(call(cmd, {{"id", id}}), 1) << cmd;

    script(acc, facebook_answers(group_url));
    ASSERT_TRUE(host->step_until([&] { return releases(acc) > released; }, 60));
    if (c.posted > 0) {
      ASSERT_TRUE(host->step_until([&] { return post_status(acc, id) == c.status_after; }, 60));
    }
    EXPECT_EQ(post_status(acc, id), c.status_after);
    EXPECT_EQ(page_calls(acc, "createPost").size(), c.posted);
  }
}

} // namespace
