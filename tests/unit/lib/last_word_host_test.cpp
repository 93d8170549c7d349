// The user's last word holds on every path to a page: work that waits for its
// turn at an account's page (behind another command, or for a page that
// answers late) and was stopped meanwhile asks nothing more of the page. A
// removed account's waiting work opens no window again, makes no row and
// raises no notice; an auto-reply turned off is not sent; a stopped post
// neither switches the profile nor joins the group; "unsent" covers a job
// that waits for its page; a bulk recall leaves a request deleted meanwhile.
// Through the test host with its loops running and the page played by the
// test; the clock is pinned and moved by the test.
#include <algorithm>

#include "unit/lib/host_pages_fixture.hpp"

namespace {

using hosttest::json;

struct LastWord : hosttest::HostPages {
  // How many views of the account were created so far, and whether one is open.
  std::size_t views_made(const std::string& acc) {
    auto created = views().second;
    return static_cast<std::size_t>(std::count(created.begin(), created.end(), "zalo-" + acc));
  }
  bool view_open(const std::string& acc) {
    auto open = views().first;
    return std::find(open.begin(), open.end(), "zalo-" + acc) != open.end();
  }
  // Every page call of the account so far, by method.
  std::size_t calls_of(const std::string& acc, std::initializer_list<const char*> methods) {
    std::size_t n = 0;
    for (const char* m : methods) n += page_calls(acc, m).size();
    return n;
  }
  // Starts a command that holds the account's gate until its page answers
  // (friendIds, 5 s late), and waits until it holds it.
  void hold_gate_for_a_while(const std::string& acc) {
    host->start("friend_check_accepted", {{"accountId", acc}});
    ASSERT_TRUE(host->step_until([&] { return !page_calls(acc, "friendIds").empty(); }, 30));
  }
  bool waits_for_gate(const std::string& acc) { return !gate(acc).second.empty(); }
  // An account that answers "mã xyz" by itself (a rule, and the switch on);
  // its rule. Its page lists `customers` (nothing unread) and has been polled
  // once, so the baseline is taken; the customers' next message is new.
  std::pair<std::string, json> auto_replying(const std::string& name, const json& customers) {
    const std::string acc = account(name);
    const json rule = call("save_auto_reply", {{"accountId", acc}, {"keywords", "mã xyz"}, {"matchMode", "contains"},
                                               {"scope", "all"}, {"reply", "Dạ còn ạ"}});
    account_settings(acc, {{"autoReplyEnabled", true}});
    script(acc, hosttest::zalo_ready_answers(
                    {{"inbox", {{"value", customers}}}, {"sendMessage", {{"value", {{"ok", true}}}}}}));
    EXPECT_TRUE(host->step_until([&] { return !page_calls(acc, "inbox").empty(); }, 30));
    return {acc, rule};
  }
  bool names(const json& note, const std::string& text) {
    return note.dump().find(text) != std::string::npos;
  }
};

// The inbox of two customers, c1 and c2, whose last message asks for "mã xyz".
json two_customers(std::int64_t at, int unread) {
  json items = json::array();
  for (const char* id : {"c1", "c2"})
    items.push_back({{"id", id}, {"name", std::string("Khách ") + id}, {"kind", "friend"}, {"unread", unread},
                     {"lastMsgMs", at}, {"text", "mã xyz còn không"}, {"sender", "Khách"}, {"system", false},
                     {"hidden", false}});
  return items;
}

// A logged-in Zalo page whose friend check answers 5 s late, with `more`.
json slow_zalo(json more = json::object()) {
  json a = hosttest::zalo_ready_answers(std::move(more));
  a["friendIds"] = {{"value", json::array()}, {"afterMs", 5000}};
  return a;
}

// ---- 1. a removed account

// Commands that waited their turn at a removed account's page end without
// a page call: no window is opened again, the page is asked nothing more,
// and the answer says the account is gone.
TEST_F(LastWord, WorkWaitingForARemovedAccountsPageAsksItNothing) {
  start(true);
  struct Case {
    std::string name;
    bool facebook;
    // Starts the waiting command; its id (0: none to answer).
    std::function<std::int64_t(LastWord&, const std::string& acc)> begin;
    std::vector<const char*> never; // page methods that must not be called after the removal
  };
  const std::vector<Case> cases = {
      {"fb_create_post behind fb_list_profiles", true,
       [](LastWord& t, const std::string& acc) -> std::int64_t {
         const auto [group_id, url] = t.group(acc);
         json answers = t.facebook_answers(url);
         answers["listProfiles"] = {{"value", json::array()}, {"afterMs", 5000}};
         t.script(acc, answers);
         t.host->start("fb_list_profiles", {{"accountId", acc}});
         EXPECT_TRUE(t.host->step_until([&] { return !t.page_calls(acc, "listProfiles").empty(); }, 30));
         return t.host->start("fb_create_post", {{"accountId", acc}, {"groupId", group_id}, {"text", "Hàng mới"},
                                                 {"images", json::array()}});
       },
       {"status", "navigate", "groupState", "createPost"}},
      {"friend_recall_all_zalo", false,
       [](LastWord& t, const std::string& acc) -> std::int64_t {
         t.script(acc, slow_zalo({{"recallAllPending", {{"value", {{"recalled", 0}}}}}}));
         t.hold_gate_for_a_while(acc);
         return t.host->start("friend_recall_all_zalo", {{"accountId", acc}});
       },
       {"status", "recallAllPending"}},
      {"sync_contacts", false,
       [](LastWord& t, const std::string& acc) -> std::int64_t {
         t.script(acc, slow_zalo({{"contacts", {{"value", json::array({{{"id", "u1"}, {"name", "An"}, {"kind", "friend"}}})}}}}));
         t.hold_gate_for_a_while(acc);
         return t.host->start("sync_contacts", {{"accountId", acc}});
       },
       {"status", "contacts", "threads"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string acc = account("Shop " + std::to_string(n++), c.facebook ? "facebook" : "zalo");
    const std::int64_t waiting = c.begin(*this, acc);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(host->wait_until([&] { return waits_for_gate(acc); }));
    const std::size_t asked = calls_of(acc, {"status"});
    const std::size_t made = views_made(acc);

    EXPECT_EQ(call("remove_account", {{"id", acc}}), nullptr);
    const json listed = call("list_accounts", json::object());
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const json& a) { return a["id"] == acc; }));
    ASSERT_TRUE(host->step_until([&] { return answered(waiting); }, 60));
    auto answer = host->answer(waiting, std::chrono::milliseconds(0));
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), "Không tìm thấy tài khoản");
    host->step_until([] { return false; }, 10); // anything late would show now

    EXPECT_EQ(views_made(acc), made) << "no window is opened again";
    EXPECT_FALSE(view_open(acc));
    EXPECT_EQ(calls_of(acc, {"status"}), asked);
    for (const char* m : c.never)
      if (std::string(m) != "status") EXPECT_TRUE(page_calls(acc, m).empty()) << m;
    EXPECT_FALSE(std::filesystem::exists(data / "accounts" / acc)) << "the profile folder is not made again";
    EXPECT_TRUE(call("list_contacts", {{"accountId", acc}}).empty());
    EXPECT_EQ(call("account_overview", {{"accountId", acc}})["syncedAt"], nullptr);
  }
}

// The tool's own bulk recall of a removed account recalls nothing more.
TEST_F(LastWord, ARecallOfWhatTheToolSentEndsWithItsAccount) {
  start(true);
  const std::string acc = account("Shop Thu Hồi");
  script(acc, slow_zalo({{"addFriendByPhone", {{"value", {{"sent", true}}}}},
                         {"recallFriendRequestByPhone", {{"value", {{"recalled", true}}}}}}));
  for (const auto& id : friend_requests(acc, {"0912345678", "0912345679"})) call("friend_send_now", {{"id", id}});
  hold_gate_for_a_while(acc);
  EXPECT_EQ(call("friend_recall_tool_sent", {{"accountId", acc}}), 2);
  ASSERT_TRUE(host->wait_until([&] { return waits_for_gate(acc); }));
  EXPECT_EQ(call("remove_account", {{"id", acc}}), nullptr);
  host->step_until([] { return false; }, 30);
  EXPECT_TRUE(page_calls(acc, "recallFriendRequestByPhone").empty());
  EXPECT_FALSE(view_open(acc));
}

// An auto-reply pass of an account removed while the reply to its first
// customer waits for the page writes no log row for the account, neither for
// that reply nor for the next customer.
TEST_F(LastWord, AnAutoReplyOfARemovedAccountIsNotLogged) {
  start(true);
  const std::string acc = auto_replying("Shop Tự Trả Lời", two_customers(1000, 0)).first;
  script(acc, hosttest::zalo_ready_answers({{"inbox", {{"value", two_customers(2000, 1)}}},
                                            {"sendMessage", {{"value", {{"ok", true}}}, {"afterMs", 3000}}}}));
  ASSERT_TRUE(host->step_until([&] { return !page_calls(acc, "sendMessage").empty(); }, 30));
  EXPECT_EQ(call("remove_account", {{"id", acc}}), nullptr);
  host->step_until([] { return false; }, 75);
  EXPECT_EQ(page_calls(acc, "sendMessage").size(), 1u);
  EXPECT_TRUE(call("auto_reply_log", {{"accountId", acc}}).empty());
}

// A scheduled job whose page does not answer when its account is removed
// stops there: after the page's minute no notice names the account.
TEST_F(LastWord, AJobOfARemovedAccountRaisesNoNotice) {
  start(true);
  const std::string acc = account("Shop Đã Xoá");
  add_jobs(acc, false);
  ASSERT_TRUE(host->step_until([&] { return gate(acc).first == "Đang gửi tin nhắn theo lịch"; }, 30));
  EXPECT_EQ(call("remove_account", {{"id", acc}}), nullptr);
  host->step_until([] { return false; }, 90);
  for (const auto& note : notifications()) EXPECT_FALSE(names(note, "Shop Đã Xoá")) << note.dump();
  EXPECT_FALSE(view_open(acc));
}

// ---- 2. auto-reply

// Auto-reply turned off while the inbox call waits for the page: the reply is
// not sent and not logged. Each way of turning it off counts: the account's
// switch, the rule switched off or deleted, the conversation set to off from
// the conversation bar, and the customer excluded.
TEST_F(LastWord, AutoReplyTurnedOffWhileThePageAnswersIsNotSent) {
  start(true);
  struct Case {
    std::string name;
    std::function<void(LastWord&, const std::string& acc, const std::string& rule)> turn_off;
  };
  const std::vector<Case> cases = {
      {"the account's switch",
       [](LastWord& t, const std::string& acc, const std::string&) {
         t.account_settings(acc, {{"autoReplyEnabled", false}});
       }},
      {"the rule switched off",
       [](LastWord& t, const std::string& acc, const std::string& rule) {
         t.call("save_auto_reply", {{"accountId", acc}, {"id", rule}, {"keywords", "mã xyz"}, {"matchMode", "contains"},
                                    {"scope", "all"}, {"reply", "Dạ còn ạ"}, {"enabled", false}});
       }},
      {"the rule deleted",
       [](LastWord& t, const std::string&, const std::string& rule) {
         EXPECT_EQ(t.call("delete_auto_reply", {{"id", rule}}), 1);
       }},
      {"the conversation set to off",
       [](LastWord& t, const std::string& acc, const std::string&) {
         ok(t.host->call_from("zalo-" + acc, hosttest::kZaloPage, "bridge_event",
                              {{"kind", "autoreply-set"}, {"payload", {{"id", "c1"}, {"name", "Khách A"}, {"mode", "off"}}}}));
       }},
      {"the customer excluded",
       [](LastWord& t, const std::string& acc, const std::string&) {
         t.call("set_contacts_excluded", {{"accountId", acc}, {"ids", {"c1"}}, {"excluded", true}});
       }},
  };
  auto inbox = [](std::int64_t at, int unread) {
    return json::array({{{"id", "c1"}, {"name", "Khách A"}, {"kind", "friend"}, {"unread", unread},
                         {"lastMsgMs", at}, {"text", "mã xyz còn không"}, {"sender", "Khách A"},
                         {"system", false}, {"hidden", false}}});
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [acc, rule] = auto_replying("Shop " + std::to_string(n++), inbox(1000, 0));
    // The customer is a contact (an exclusion is set on a contact's row).
    script(acc, hosttest::zalo_ready_answers(
                    {{"contacts", {{"value", json::array({{{"id", "c1"}, {"name", "Khách A"}, {"kind", "friend"}}})}}}}));
    EXPECT_EQ(call("sync_contacts", {{"accountId", acc}}).size(), 1u);
    // The next poll finds the customer's message, but the page answers late.
    script(acc, hosttest::zalo_ready_answers({{"inbox", {{"value", inbox(2000, 1)}, {"afterMs", 3000}}},
                                              {"sendMessage", {{"value", {{"ok", true}}}}}}));
    const std::size_t polls = page_calls(acc, "inbox").size();
    ASSERT_TRUE(host->step_until([&] { return page_calls(acc, "inbox").size() > polls; }, 30));
    c.turn_off(*this, acc, rule["id"]);
    host->step_until([] { return false; }, 12);
    EXPECT_TRUE(page_calls(acc, "sendMessage").empty());
    EXPECT_TRUE(call("auto_reply_log", {{"accountId", acc}}).empty());
  }
}

// Switched off while the reply to the first customer waits for the page:
// the second customer of the same pass is not answered.
TEST_F(LastWord, AutoReplySwitchedOffMidPassAnswersNoOneMore) {
  start(true);
  const std::string acc = auto_replying("Shop Hai Khách", two_customers(1000, 0)).first;
  script(acc, hosttest::zalo_ready_answers({{"inbox", {{"value", two_customers(2000, 1)}}},
                                            {"sendMessage", {{"value", {{"ok", true}}}, {"afterMs", 2000}}}}));
  ASSERT_TRUE(host->step_until([&] { return !page_calls(acc, "sendMessage").empty(); }, 30));
  account_settings(acc, {{"autoReplyEnabled", false}});
  host->step_until([] { return false; }, 12);
  EXPECT_EQ(page_calls(acc, "sendMessage").size(), 1u);
  EXPECT_EQ(call("auto_reply_log", {{"accountId", acc}}).size(), 1u) << "only the reply that went out";
}

// ---- 3. a post's steps before the post

// A scheduled post into a public group not yet joined, stopped while its
// run reads the group (the page answers late): it does not join the group
// (a join request the admins see), nor post.
TEST_F(LastWord, AStoppedPostDoesNotJoinTheGroup) {
  start(true);
  const std::vector<std::string> stops = {"fb_cancel_post", "fb_delete_post", "pause"};
  int n = 0;
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop);
    const std::string acc = account("Trang " + std::to_string(n++), "facebook");
    const auto [made, group_url] = post_waiting_for_page(acc);
    ASSERT_FALSE(HasFailure());
    const std::string id = made["id"];
    json answers = facebook_answers(group_url);
    answers["groupState"] = {{"value", {{"joined", false}, {"privacy", "public"}}}, {"afterMs", 3000}};
    answers["joinGroup"] = {{"value", "joined"}};
    script(acc, answers);
    ASSERT_TRUE(host->step_until([&] { return !page_calls(acc, "groupState").empty(); }, 60));
    if (stop == "pause") account_settings(acc, {{"schedulerPaused", true}});
    else EXPECT_EQ(call(stop, {{"id", id}}), 1);
    host->step_until([] { return false; }, 20);
    EXPECT_TRUE(page_calls(acc, "joinGroup").empty());
    EXPECT_TRUE(page_calls(acc, "createPost").empty());
    if (stop == "pause") {
      auto row = *post(acc, id);
      EXPECT_EQ(row["status"], "queued");
      EXPECT_EQ(row["attempts"], 0);
    }
  }
}

// A post scheduled under another profile, cancelled while its page gets
// ready, does not switch the page's profile.
TEST_F(LastWord, AStoppedPostDoesNotSwitchTheProfile) {
  start(true);
  const std::string acc = account("Trang Hồ Sơ", "facebook");
  // The page reports profile p1; the post is made under p2.
  page_reports(acc, hosttest::kFacebookPage,
               {{"loggedIn", true}, {"readyState", "complete"}, {"fbName", "Tiệm Hoa"}, {"fbProfileId", "p2"}});
  const auto [group_id, group_url] = group(acc);
  json slow = facebook_answers(group_url);
  slow["status"] = {{"value", {{"loggedIn", true}, {"readyState", "complete"}, {"url", group_url}, {"fbName", "Trang"},
                               {"fbProfileId", "p1"}}},
                    {"afterMs", 3000}};
  slow["switchProfile"] = {{"value", {{"already", false}}}};
  script(acc, slow);
  auto made = call("fb_schedule_posts", {{"accountId", acc}, {"groupIds", json::array({group_id})}, {"text", "Hàng mới"},
                                         {"images", json::array()}});
  ASSERT_EQ(made.size(), 1u);
  const std::string id = made[0]["id"];
  EXPECT_EQ(made[0]["profileId"], "p2");
  ASSERT_TRUE(host->step_until([&] { return post_status(acc, id) == "posting" && !page_calls(acc, "status").empty(); }, 60));
  EXPECT_EQ(call("fb_cancel_post", {{"id", id}}), 1);
  host->step_until([] { return false; }, 20);
  EXPECT_TRUE(page_calls(acc, "switchProfile").empty());
  EXPECT_EQ(post_status(acc, id), "cancelled");
}

// A daily post cap lowered while a scheduled post waits for its page holds
// the post: one was posted today, the cap is set to 1, and the second goes
// back to the queue unposted.
TEST_F(LastWord, ACapLoweredWhileAPostWaitsHoldsIt) {
  start(true);
  const std::string acc = account("Trang Giới Hạn", "facebook");
  const auto [group_id, group_url] = group(acc);
  script(acc, facebook_answers(group_url));
  const auto first = host->start("fb_create_post", {{"accountId", acc}, {"groupId", group_id}, {"text", "Bài một"},
                                                    {"images", json::array()}});
  ASSERT_TRUE(host->step_until([&] { return answered(first); }, 60));
  ASSERT_EQ((*host->answer(first, std::chrono::milliseconds(0)))["status"], "posted");
  json slow = facebook_answers(group_url);
  slow["groupState"] = {{"value", {{"joined", true}, {"privacy", "public"}}}, {"afterMs", 3000}};
  script(acc, slow);
  auto made = call("fb_schedule_posts", {{"accountId", acc}, {"groupIds", json::array({group_id})}, {"text", "Bài hai"},
                                         {"images", json::array()}});
  ASSERT_EQ(made.size(), 1u);
  const std::string id = made[0]["id"];
  const std::size_t reads = page_calls(acc, "groupState").size();
  ASSERT_TRUE(host->step_until([&] { return page_calls(acc, "groupState").size() > reads; }, 60));
  account_settings(acc, {{"fbDailyCap", 1}});
  EXPECT_TRUE(call("fb_scheduler_info", {{"accountId", acc}})["capped"]);
  host->step_until([] { return false; }, 20);
  EXPECT_EQ(page_calls(acc, "createPost").size(), 1u) << "only the first";
  auto row = *post(acc, id);
  EXPECT_EQ(row["status"], "queued");
  EXPECT_EQ(row["attempts"], 0);
}

// ---- 4. "unsent" covers a job that waits for its page; a sent job stays sent

TEST_F(LastWord, ClearingTheUnsentTakesAJobWaitingForItsPage) {
  start(true);
  const std::string acc = account("Shop Chưa Gửi");
  auto made = add_jobs(acc);
  ASSERT_EQ(made.size(), 2u);
  const std::string j1 = made[0]["id"];
  ASSERT_TRUE(host->step_until([&] { return job_status(acc, j1) == "running"; }, 60));
  EXPECT_EQ(call("clear_jobs", {{"accountId", acc}, {"status", "pending"}}), 2) << "the waiting job counts";
  script(acc, hosttest::zalo_ready_answers({{"sendMessage", {{"value", {{"ok", true}}}}}}));
  host->step_until([] { return false; }, 30);
  EXPECT_TRUE(page_calls(acc, "sendMessage").empty());
  EXPECT_TRUE(call("list_jobs", {{"accountId", acc}}).empty());
}

TEST_F(LastWord, ASentJobCannotBeCancelled) {
  start(true);
  const std::string acc = account("Shop Đã Gửi");
  script(acc, hosttest::zalo_ready_answers({{"sendMessage", {{"value", {{"ok", true}}}}}}));
  auto made = add_jobs(acc, false);
  const std::string id = made[0]["id"];
  ASSERT_TRUE(host->step_until([&] { return job_status(acc, id) == "done"; }, 60));
  const auto counted = call("count_jobs", {{"accountId", acc}});
  EXPECT_EQ(call("cancel_job", {{"id", id}}), 0);
  EXPECT_EQ(job_status(acc, id), "done");
  EXPECT_EQ(call("count_jobs", {{"accountId", acc}}), counted);
}

// ---- 5. a bulk recall reads each request again

// "Thu hồi lời mời tool đã gửi" takes its list when asked; a request deleted
// while the recall waits for the page is not recalled.
TEST_F(LastWord, ARecallOfWhatTheToolSentLeavesARequestDeletedMeanwhile) {
  start(true);
  const std::string acc = account("Shop Xoá Lời Mời");
  script(acc, slow_zalo({{"addFriendByPhone", {{"value", {{"sent", true}}}}},
                         {"recallFriendRequestByPhone", {{"value", {{"recalled", true}}}}}}));
  const auto ids = friend_requests(acc, {"0912345678", "0912345679"});
  for (const auto& id : ids) call("friend_send_now", {{"id", id}});
  hold_gate_for_a_while(acc);
  EXPECT_EQ(call("friend_recall_tool_sent", {{"accountId", acc}}), 2);
  ASSERT_TRUE(host->wait_until([&] { return waits_for_gate(acc); }));
  EXPECT_EQ(call("friend_delete", {{"ids", {ids[0]}}}), 1);
  ASSERT_TRUE(host->step_until([&] {
    auto bulk = host->payloads("friends-bulk");
    return !bulk.empty() && bulk.back()["running"] == false;
  }, 60));
  auto recalls = page_calls(acc, "recallFriendRequestByPhone");
  ASSERT_EQ(recalls.size(), 1u);
  EXPECT_EQ(request_status(acc, ids[1]), "recalled");
}

} // namespace
