// What the user stops while work waits for its account's page is not done
// when the page answers: campaigns cancelled, deleted or cleared, a paused
// scheduler, quiet hours that began meanwhile, friend requests deleted or
// sent by the campaign meanwhile, a campaign switched off, posts cancelled or
// deleted. Through the test host with its loops running and the page played
// by the test; the clock is pinned and moved by the test.
#include "unit/lib/host_pages_fixture.hpp"

namespace {

using hosttest::json;
using namespace std::chrono_literals;

struct Stop : hosttest::HostPages {
  std::size_t jobs_changed() { return host->payloads("jobs-changed").size(); }
  // The sendMessage calls the page got for one recipient.
  std::size_t sends_to(const std::string& acc, const std::string& target) {
    std::size_t n = 0;
    for (const auto& p : page_calls(acc, "sendMessage"))
      if (p.value("targetId", "") == target) ++n;
    return n;
  }
  std::optional<json> batch(const std::string& acc, const std::string& id) { return row_of("list_batches", acc, id); }
};

// cancel_batch, delete_batch, delete_jobs and clear_jobs take a job whose run
// waits for its page as they take a pending one: the count says so, the UI is
// told, and the page is never asked to send it.
TEST_F(Stop, StoppingACampaignStopsItsJobThatWaitsForThePage) {
  start(true);
  struct Case {
    const char* command;
    // The command's arguments from the account, the batch and the two jobs.
    std::function<json(const std::string&, const std::string&, const std::string&, const std::string&)> args;
    const char* after; // status of both jobs afterwards; "(deleted)": no row
  };
  const std::vector<Case> cases = {
      {"cancel_batch", [](auto&, auto& b, auto&, auto&) { return json{{"id", b}}; }, "cancelled"},
      {"delete_batch", [](auto&, auto& b, auto&, auto&) { return json{{"id", b}}; }, "(deleted)"},
      {"delete_jobs", [](auto&, auto&, auto& j1, auto& j2) { return json{{"ids", {j1, j2}}}; }, "(deleted)"},
      {"clear_jobs", [](auto& a, auto&, auto&, auto&) { return json{{"accountId", a}}; }, "(deleted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string acc = account(std::string("Shop ") + c.command);
    auto made = add_jobs(acc);
    ASSERT_EQ(made.size(), 2u);
    const std::string j1 = made[0]["id"], j2 = made[1]["id"], b = made[0]["batchId"];

    // The first job's run waits for a page that does not answer yet.
    ASSERT_TRUE(host->step_until([&] { return job_status(acc, j1) == "running"; }, 60));
    const auto events = jobs_changed();
    // (counted before the stop: the run ends at its next page call, which may
    // come at once)
    const auto released = releases(acc);
    EXPECT_EQ(call(c.command, c.args(acc, b, j1, j2)), 2) << "the waiting job counts";
    EXPECT_GT(jobs_changed(), events);

    // The page becomes ready before the wait ends.
    script(acc, hosttest::zalo_ready_answers({{"sendMessage", {{"value", {{"ok", true}}}}}}));
    ASSERT_TRUE(host->step_until([&] { return releases(acc) > released; }, 30));
    EXPECT_TRUE(page_calls(acc, "sendMessage").empty());
    for (const auto& id : {j1, j2}) {
      EXPECT_EQ(job_status(acc, id), c.after) << id;
      if (auto row = job(acc, id)) {
        EXPECT_EQ((*row)["result"], nullptr);
        EXPECT_EQ((*row)["sentAt"], nullptr);
      }
    }
    auto listed = batch(acc, b);
    if (std::string(c.after) == "cancelled") {
      ASSERT_TRUE(listed);
      EXPECT_EQ((*listed)["cancelled"], 2);
      EXPECT_EQ((*listed)["running"], 0);
      EXPECT_EQ((*listed)["done"], 0);
    } else {
      EXPECT_FALSE(listed) << listed->dump();
    }
  }
}

// A setting that holds the account back, saved while a job waits for its
// page, keeps the job back when the page answers: pending again, no attempt
// counted, the reason as its error, nothing asked of the page. Once the
// setting is undone the job goes out and the reason is gone.
TEST_F(Stop, ASettingSavedWhileTheJobWaitsHoldsItAtTheHandOver) {
  start(true);
  struct Case {
    json hold, undo;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{{"schedulerPaused", true}}, {{"schedulerPaused", false}}, "Lịch gửi đang tạm dừng, chờ tiếp tục"},
      // one message went out today already
      {{{"dailyCap", 1}}, {{"dailyCap", 0}}, "Đã gửi đủ 1 tin hôm nay, chờ sang ngày mai"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string acc = account("Shop " + std::to_string(n++));
    const json ready = hosttest::zalo_ready_answers({{"sendMessage", {{"value", {{"ok", true}}}}}});
    script(acc, ready);
    auto made = add_jobs(acc);
    ASSERT_EQ(made.size(), 2u);
    const std::string j1 = made[0]["id"], j2 = made[1]["id"];
    ASSERT_TRUE(host->step_until([&] { return job_status(acc, j1) == "done"; }, 60));

    // The page stops answering; the second job's run waits for it.
    script(acc, {{"status", nullptr}});
    ASSERT_TRUE(host->step_until([&] { return job_status(acc, j2) == "running"; }, 60));
    account_settings(acc, c.hold);
    const auto events = jobs_changed();
    script(acc, ready);
    ASSERT_TRUE(host->step_until([&] { return job_status(acc, j2) != "running"; }, 30));
    auto row = *job(acc, j2);
    EXPECT_EQ(row["status"], "pending");
    EXPECT_EQ(row["attempts"], 0);
    EXPECT_EQ(row["error"], c.reason);
    EXPECT_EQ(row["runAt"], made[1]["runAt"]);
    EXPECT_EQ(sends_to(acc, "u2"), 0u);
    EXPECT_GT(jobs_changed(), events);

    account_settings(acc, c.undo);
    ASSERT_TRUE(host->step_until([&] { return job_status(acc, j2) == "done"; }, 60));
    EXPECT_EQ((*job(acc, j2))["error"], nullptr);
    EXPECT_EQ(sends_to(acc, "u2"), 1u);
  }
}

// Quiet hours from 22:00: a job picked at 21:59:41 whose page answers only
// half a minute after 22:00 is not sent then; it waits for the morning.
TEST_F(Stop, QuietHoursThatBeginWhileThePageAnswersSlowlyHoldTheJob) {
  const std::int64_t t0 = hosttest::kNow + 11 * 3600 + 59 * 60 + 38; // 21:59:38 at UTC+7
  start(true, t0);
  const std::string acc = account("Shop Ban Đêm");
  account_settings(acc, {{"quietEnabled", true}, {"quietFrom", "22:00"}, {"quietTo", "07:00"}});
  auto made = add_jobs(acc, false);
  ASSERT_EQ(made.size(), 1u);
  const std::string id = made[0]["id"];

  std::int64_t spent = 0;
  ASSERT_TRUE(host->step_until([&] { return job_status(acc, id) == "running"; }, 10, 1, &spent));
  ASSERT_LT(spent, 22) << "picked before 22:00";
  // The page keeps silent until 22:00:30, then answers.
  host->step_until([] { return false; }, 52 - spent, 1, &spent);
  ASSERT_EQ(spent, 52);
  script(acc, hosttest::zalo_ready_answers({{"sendMessage", {{"value", {{"ok", true}}}}}}));
  ASSERT_TRUE(host->step_until([&] { return job_status(acc, id) != "running"; }, 30));
  auto row = *job(acc, id);
  EXPECT_EQ(row["status"], "pending");
  EXPECT_EQ(row["attempts"], 0);
  EXPECT_EQ(row["error"], "Đang trong khung giờ im lặng, chờ hết giờ");
  EXPECT_TRUE(page_calls(acc, "sendMessage").empty());
}

// friend_send_now reads the request before it waits for the account's gate;
// at the hand-over it reads it again: one deleted meanwhile, or sent by the
// campaign meanwhile, is not sent (again), and the answer says why.
TEST_F(Stop, AFriendRequestChangedWhileSendNowWaitsIsNotSent) {
  start(true);
  struct Case {
    std::string name;
    bool campaign;  // the campaign holds the gate (else a scheduled message does)
    bool delete_it; // the user deletes the request while send-now waits
    std::string answer;
    std::size_t sent; // addFriendByPhone calls in the end
  };
  const std::vector<Case> cases = {
      {"deleted", false, true, "Lời mời này đã bị xoá trong lúc chờ trang Zalo, nên không gửi.", 0},
      {"sent by the campaign", true, false,
       "Lời mời này đã chuyển sang \"Đã gửi\" trong lúc chờ trang Zalo, nên không gửi.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string acc = account("Shop " + c.name);
    const std::string id = friend_request(acc);
    if (c.campaign) {
      friend_settings(acc, {{"enabled", true}});
      ASSERT_TRUE(host->step_until([&] { return gate(acc).first == "Đang kết bạn tự động"; }, 60));
    } else {
      add_jobs(acc, false);
      ASSERT_TRUE(host->step_until([&] { return gate(acc).first == "Đang gửi tin nhắn theo lịch"; }, 60));
    }
    const auto send_now = host->start("friend_send_now", {{"id", id}});
    ASSERT_TRUE(host->wait_until([&] { return gate(acc).second == std::vector<std::string>{"Đang gửi lời mời kết bạn"}; }));
    if (c.delete_it) {
      EXPECT_EQ(call("friend_delete", {{"ids", {id}}}), 1);
    }

    script(acc, hosttest::zalo_ready_answers({{"sendMessage", {{"value", {{"ok", true}}}}},
                                              {"friendIds", {{"value", json::array()}}},
                                              {"addFriendByPhone", {{"value", {{"sent", true}}}}}}));
    ASSERT_TRUE(host->step_until([&] { return answered(send_now); }, 120));
    auto answer = host->answer(send_now, 0ms);
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), c.answer);
    EXPECT_EQ(page_calls(acc, "addFriendByPhone").size(), c.sent);
  }
}

// The campaign switched off while the loop waits for the page sends nothing.
TEST_F(Stop, ACampaignSwitchedOffWhileTheLoopWaitsForThePageSendsNothing) {
  start(true);
  const std::string acc = account("Shop Kết Bạn");
  const std::string id = friend_request(acc);
  friend_settings(acc, {{"enabled", true}});
  ASSERT_TRUE(host->step_until([&] { return gate(acc).first == "Đang kết bạn tự động"; }, 60));
  const auto released = releases(acc);
  friend_settings(acc, {{"enabled", false}});
  script(acc, hosttest::zalo_ready_answers(
                  {{"friendIds", {{"value", json::array()}}}, {"addFriendByPhone", {{"value", {{"sent", true}}}}}}));
  ASSERT_TRUE(host->step_until([&] { return releases(acc) > released; }, 60));
  EXPECT_TRUE(page_calls(acc, "addFriendByPhone").empty());
  EXPECT_EQ(request_status(acc, id), "queued");
}

// A scheduled post whose run waits for its page: cancelling or deleting it
// takes it (the run does not post it), and a pause saved meanwhile puts it
// back in the queue untried; resumed, it is posted once.
TEST_F(Stop, AScheduledPostStoppedWhileItWaitsForItsPageIsNotPosted) {
  start(true);
  struct Case {
    const char* name;
    std::string status_after;
  };
  const std::vector<Case> cases = {{"fb_cancel_post", "cancelled"}, {"fb_delete_post", "(deleted)"}, {"pause", "queued"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string acc = account("Trang " + std::to_string(n++), "facebook");
    const auto [made, group_url] = post_waiting_for_page(acc);
    ASSERT_FALSE(HasFailure());
    const std::string id = made["id"];
    // (counted before the stop: the run ends at its next page call, which may
    // come at once)
    const auto released = releases(acc);
    if (std::string(c.name) == "pause") account_settings(acc, {{"schedulerPaused", true}});
    else EXPECT_EQ(call(c.name, {{"id", id}}), 1);

    script(acc, facebook_answers(group_url));
    ASSERT_TRUE(host->step_until([&] { return releases(acc) > released; }, 60));
    EXPECT_EQ(post_status(acc, id), c.status_after);
    EXPECT_TRUE(page_calls(acc, "createPost").empty());
    if (auto row = post(acc, id)) {
      EXPECT_EQ((*row)["attempts"], 0);
      EXPECT_EQ((*row)["error"], nullptr);
      EXPECT_EQ((*row)["runAt"], made["runAt"]);
    }
    if (c.status_after == "queued") {
      account_settings(acc, {{"schedulerPaused", false}});
      ASSERT_TRUE(host->step_until([&] { return post_status(acc, id) == "posted"; }, 60));
      EXPECT_EQ(page_calls(acc, "createPost").size(), 1u);
    }
  }
}

} // namespace
