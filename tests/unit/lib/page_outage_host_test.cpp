// Background work against an account page that is not ready, through the
// test host with its loops running: a scheduled message, a scheduled group
// post and a friend request each wait, untried, while the page is down, the
// user is told once per outage, and the work goes out once when the page
// reports itself logged in.
#include <fstream>

#include "unit/lib/host_pages_fixture.hpp"

namespace {

using hosttest::json;
using hosttest::kFacebookPage;
using hosttest::kZaloPage;

struct Outage : hosttest::HostPages {
  void SetUp() override {
    HostPages::SetUp();
    start(true);
  }
  // The notifications telling what an account's page needs.
  std::vector<json> page_notes() {
    std::vector<json> out;
    for (const auto& note : notifications())
      if (note["title"] == "Quorvane: tài khoản cần bạn xử lý") out.push_back(note);
    return out;
  }
  std::size_t notes_naming(const std::string& account, const std::string& need) {
    std::size_t n = 0;
    for (const auto& note : page_notes()) {
      const std::string body = note["body"].get<std::string>();
      if (body.find(account) != std::string::npos && body.find(need) != std::string::npos) ++n;
    }
    return n;
  }
};

TEST_F(Outage, AJobWaitsUntriedWhileItsPageIsDownAndGoesOutOnceItIsBack) {
  const std::string acc = account("Shop Zalo");
  auto made = call("add_jobs", {{"accountId", acc},
                                {"targets", json::array({{{"id", "u1"}, {"name", "An"}}, {{"id", "u2"}, {"name", "Bình"}}})},
                                {"text", "Chào"}});
  ASSERT_EQ(made.size(), 2u);
  const std::string j1 = made[0]["id"], j2 = made[1]["id"];
  const auto run_at1 = made[0]["runAt"].get<std::int64_t>();

  // The page never becomes ready (no answer to anything): the first job is
  // taken, waits for the page for a minute and goes back to wait, untried.
  ASSERT_TRUE(host->step_until([&] { return job_status(acc, j1) == "running"; }, 60));
  ASSERT_TRUE(host->step_until([&] { return job_status(acc, j1) != "running"; }, 120));
  auto row = *job(acc, j1);
  EXPECT_EQ(row["status"], "pending");
  EXPECT_EQ(row["attempts"], 0);
  // it says what it waits for
  EXPECT_EQ(row["error"], "Đang chờ trang sẵn sàng: trang Zalo không tải được hoặc không trả lời, hãy kiểm tra mạng");
  EXPECT_EQ(row["runAt"], run_at1);
  EXPECT_EQ(job_status(acc, j2), "pending");
  EXPECT_TRUE(page_calls(acc, "sendMessage").empty());
  ASSERT_TRUE(host->wait_until([&] { return page_notes().size() == 1; }));
  EXPECT_EQ(notes_naming("Shop Zalo", "kiểm tra mạng"), 1u);

  // The account is left alone for a while, then tried again: still down, the
  // same outage, no second notification and still nothing counted.
  std::int64_t spent = 0;
  EXPECT_FALSE(host->step_until([&] { return job_status(acc, j1) == "running" || job_status(acc, j2) == "running"; },
                                150, 5, &spent));
  ASSERT_TRUE(host->step_until([&] { return job_status(acc, j1) == "running" || job_status(acc, j2) == "running"; },
                               120));
  ASSERT_TRUE(host->step_until([&] { return job_status(acc, j1) != "running" && job_status(acc, j2) != "running"; },
                               120));
  for (const auto& id : {j1, j2}) {
    EXPECT_EQ(job_status(acc, id), "pending") << id;
    EXPECT_EQ((*job(acc, id))["attempts"], 0) << id;
  }
  EXPECT_EQ(page_notes().size(), 1u);

  // The page comes back and says so: both jobs go out, each once.
  script(acc, hosttest::zalo_ready_answers({{"sendMessage", {{"value", {{"ok", true}}}}}}));
  page_reports(acc, kZaloPage, hosttest::zalo_logged_in());
  ASSERT_TRUE(host->step_until([&] { return job_status(acc, j1) == "done" && job_status(acc, j2) == "done"; }, 60))
      << job_status(acc, j1) << " " << job_status(acc, j2);
  EXPECT_EQ(page_calls(acc, "sendMessage").size(), 2u);
  EXPECT_EQ((*job(acc, j1))["attempts"], 0);
  EXPECT_EQ((*job(acc, j1))["error"], nullptr);

  // Down again after having been ready: a new outage, a new notification,
  // this time for a logged-out page.
  script(acc, {{"status", {{"value", {{"loggedIn", false}, {"host", "id.zalo.me"}}}}}});
  auto later = call("add_jobs", {{"accountId", acc}, {"targets", json::array({{{"id", "u3"}, {"name", "Chi"}}})},
                                 {"text", "Chào"}});
  const std::string j3 = later[0]["id"];
  ASSERT_TRUE(host->step_until([&] { return page_notes().size() == 2; }, 60));
  EXPECT_EQ(notes_naming("Shop Zalo", "cần đăng nhập lại"), 1u);
  ASSERT_TRUE(host->wait_until([&] { return job_status(acc, j3) != "running"; }));
  EXPECT_EQ(job_status(acc, j3), "pending");
  EXPECT_EQ((*job(acc, j3))["attempts"], 0);
  EXPECT_EQ((*job(acc, j3))["error"],
            "Đang chờ trang sẵn sàng: trang Zalo đang ở màn hình đăng nhập, cần đăng nhập lại (mở tab Zalo)");
  EXPECT_EQ(page_calls(acc, "sendMessage").size(), 2u);
}

TEST_F(Outage, AScheduledPostWaitsUntriedWhileItsPageIsDownAndIsPostedOnceItIsBack) {
  const std::string acc = account("Trang Bán Hàng", "facebook");
  const auto [group_id, group_url] = group(acc);
  auto made = call("fb_schedule_posts",
                   {{"accountId", acc}, {"groupIds", json::array({group_id})}, {"text", "Hàng mới"}, {"images", json::array()}});
  ASSERT_EQ(made.size(), 1u);
  const std::string id = made[0]["id"];
  const auto run_at = made[0]["runAt"].get<std::int64_t>();

  ASSERT_TRUE(host->step_until([&] { return post_status(acc, id) == "posting"; }, 60));
  ASSERT_TRUE(host->step_until([&] { return post_status(acc, id) != "posting"; }, 120));
  auto row = *post(acc, id);
  EXPECT_EQ(row["status"], "queued");
  EXPECT_EQ(row["attempts"], 0);
  EXPECT_EQ(row["error"], nullptr);
  EXPECT_EQ(row["runAt"], run_at);
  EXPECT_TRUE(page_calls(acc, "createPost").empty());
  ASSERT_TRUE(host->wait_until([&] { return page_notes().size() == 1; }));
  EXPECT_EQ(notes_naming("Trang Bán Hàng", "kiểm tra mạng"), 1u);

  // Left alone meanwhile.
  EXPECT_FALSE(host->step_until([&] { return post_status(acc, id) == "posting"; }, 120, 5));

  script(acc, facebook_answers(group_url));
  page_reports(acc, kFacebookPage, hosttest::facebook_logged_in(group_url));
  ASSERT_TRUE(host->step_until([&] { return post_status(acc, id) == "posted"; }, 60));
  EXPECT_EQ(page_calls(acc, "createPost").size(), 1u);
  EXPECT_EQ((*post(acc, id))["attempts"], 0);
  EXPECT_EQ(page_notes().size(), 1u);
}

TEST_F(Outage, AFriendRequestStaysQueuedWhileItsPageIsDownAndIsSentOnceItIsBack) {
  const std::string acc = account("Shop Kết Bạn");
  auto settings = call("friend_settings", {{"accountId", acc}});
  settings["enabled"] = true;
  call("friend_save_settings", {{"accountId", acc}, {"settings", settings}});
  const auto phones = root / "phones.txt";
  std::ofstream(phones) << "0912345678\n";
  call("friend_import_phones", {{"accountId", acc}, {"path", phones.string()}});
  auto listed = call("friend_list", {{"accountId", acc}});
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0]["id"];
  auto request = [&] {
    for (const auto& r : call("friend_list", {{"accountId", acc}}))
      if (r["id"] == id) return r;
    return json();
  };

  // The campaign finds the page down: one notification, the request untouched.
  ASSERT_TRUE(host->step_until([&] { return page_notes().size() == 1; }, 200));
  EXPECT_EQ(notes_naming("Shop Kết Bạn", "kiểm tra mạng"), 1u);
  EXPECT_EQ(request()["status"], "queued");
  EXPECT_EQ(request()["error"], nullptr);
  EXPECT_TRUE(page_calls(acc, "addFriendByPhone").empty());
  EXPECT_FALSE(host->step_until([&] { return request()["status"] != "queued"; }, 300, 10));
  EXPECT_EQ(page_notes().size(), 1u);

  script(acc, hosttest::zalo_ready_answers(
                  {{"friendIds", {{"value", json::array()}}}, {"addFriendByPhone", {{"value", {{"sent", true}}}}}}));
  page_reports(acc, kZaloPage, hosttest::zalo_logged_in());
  ASSERT_TRUE(host->step_until([&] { return request()["status"] == "sent"; }, 60));
  EXPECT_EQ(page_calls(acc, "addFriendByPhone").size(), 1u);
  EXPECT_EQ(page_notes().size(), 1u);
}

} // namespace
