#pragma once
// A running quorvane-testhost on a fresh data folder, with the clock pinned
// and moved by the test, scripted account pages, and small helpers for the
// rows the tests look at.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/json.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"

namespace hosttest {

using runtime::json;

// 2026-03-02 10:00 at UTC+7, a Monday: outside every default quiet hour.
inline constexpr std::int64_t kNow = 1772420400;
inline const std::string kZaloPage = "https://chat.zalo.me/";
inline const std::string kFacebookPage = "https://www.facebook.com/";

// What a logged-in page answers: Zalo's status, and Facebook's status on the
// group page `url` (readiness and navigation both read it).
inline json zalo_logged_in() { return {{"loggedIn", true}, {"host", "chat.zalo.me"}, {"readyState", "complete"}}; }
// A logged-in Zalo page: its status, and quick answers to the contact sync
// that the first login starts, plus `more`.
inline json zalo_ready_answers(json more = json::object()) {
  json a = {{"status", {{"value", zalo_logged_in()}}},
            {"threads", {{"value", json::array()}}},
            {"contacts", {{"value", json::array()}}}};
  for (auto it = more.begin(); it != more.end(); ++it) a[it.key()] = it.value();
  return a;
}
inline json facebook_logged_in(const std::string& url) {
  return {{"loggedIn", true}, {"readyState", "complete"}, {"url", url}, {"fbName", "Trang"}};
}

struct HostPages : ::testing::Test {
  std::filesystem::path root = support::fresh_dir("hostpages");
  std::filesystem::path data = root / "data";
  std::unique_ptr<support::HostProcess> host;

  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(support::HostProcess::program())); }
  void TearDown() override {
    if (HasFailure() && host) std::cerr << "---- host log\n" << host->log() << "----\n";
    host.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Starts the host (again) on the data folder, the clock pinned at `now`.
  void start(bool loops, std::int64_t now = kNow) {
    host.reset();
    std::vector<std::string> args = {"--now", std::to_string(now)};
    if (loops) args.push_back("--loops");
    host = std::make_unique<support::HostProcess>(data, std::move(args));
    ASSERT_TRUE(host->running());
  }

  static json ok(const std::expected<json, std::string>& r) {
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : json();
  }
  json call(const std::string& cmd, json args) { return ok(host->call(cmd, std::move(args))); }

  std::string account(const std::string& name, const std::string& kind = "zalo") {
    auto a = call("add_account", {{"name", name}, {"kind", kind}});
    return a.value("id", std::string());
  }
  // Scripts the account's page: {method: {"value": V} | {"error": "text"} | null}.
  void script(const std::string& account_id, json answers) {
    ok(host->request({{"page", "zalo-" + account_id}, {"answers", std::move(answers)}}));
  }
  // Params of the calls of `method` the account's page got.
  std::vector<json> page_calls(const std::string& account_id, const std::string& method) {
    auto r = ok(host->request({{"page", "zalo-" + account_id}, {"calls", method}}));
    return r.is_array() ? std::vector<json>(r.begin(), r.end()) : std::vector<json>{};
  }
  // The page reports its status, as its script does on its own.
  void page_reports(const std::string& account_id, const std::string& url, json status) {
    ok(host->call_from("zalo-" + account_id, url, "bridge_event", {{"kind", "status"}, {"payload", std::move(status)}}));
  }
  std::vector<json> notifications() {
    auto r = ok(host->request({{"notifications", nullptr}}));
    return r.is_array() ? std::vector<json>(r.begin(), r.end()) : std::vector<json>{};
  }
  // The gate of the account was released this many times so far.
  std::size_t releases(const std::string& account_id) {
    std::size_t n = 0;
    for (const auto& p : host->payloads("window-busy"))
      if (p.value("accountId", "") == account_id && !p.value("busy", true)) ++n;
    return n;
  }

  // A row of the account as `list_cmd` lists it, by id.
  std::optional<json> row_of(const std::string& list_cmd, const std::string& account_id, const std::string& id) {
    for (const auto& r : call(list_cmd, {{"accountId", account_id}}))
      if (r["id"] == id) return r;
    return std::nullopt;
  }
  std::string status_of(const std::string& list_cmd, const std::string& account_id, const std::string& id) {
    auto r = row_of(list_cmd, account_id, id);
    return r ? (*r)["status"].get<std::string>() : "(deleted)";
  }
  std::optional<json> job(const std::string& account_id, const std::string& id) {
    return row_of("list_jobs", account_id, id);
  }
  std::string job_status(const std::string& account_id, const std::string& id) {
    return status_of("list_jobs", account_id, id);
  }
  std::optional<json> post(const std::string& account_id, const std::string& id) {
    return row_of("fb_list_posts", account_id, id);
  }
  std::string post_status(const std::string& account_id, const std::string& id) {
    return status_of("fb_list_posts", account_id, id);
  }
  // A joined public group of a Facebook account: its row id and address.
  std::pair<std::string, std::string> group(const std::string& account_id) {
    const std::string url = "https://www.facebook.com/groups/111";
    call("fb_add_groups", {{"accountId", account_id},
                           {"groups", json::array({{{"fbId", "111"}, {"name", "Nhóm Một"}, {"url", url},
                                                    {"privacy", "public"}, {"joined", true}}})}});
    auto groups = call("fb_list_groups", {{"accountId", account_id}});
    EXPECT_EQ(groups.size(), 1u);
    return {groups.empty() ? std::string() : groups[0]["id"].get<std::string>(),
            groups.empty() ? url : groups[0]["url"].get<std::string>()};
  }
  // A post scheduled now into a joined group of the Facebook account and
  // taken by the post scheduler, whose run waits for a page that does not
  // answer yet: the post as made, and the group's address.
  std::pair<json, std::string> post_waiting_for_page(const std::string& account_id) {
    const auto [group_id, group_url] = group(account_id);
    auto made = call("fb_schedule_posts", {{"accountId", account_id}, {"groupIds", json::array({group_id})},
                                           {"text", "Hàng mới"}, {"images", json::array()}});
    EXPECT_EQ(made.size(), 1u);
    if (made.empty()) return {json(), group_url};
    const std::string id = made[0]["id"];
    EXPECT_TRUE(host->step_until([&] { return post_status(account_id, id) == "posting"; }, 60));
    return {made[0], group_url};
  }
  // Reads the account's settings, applies `patch` and saves them.
  void account_settings(const std::string& acc, const json& patch) {
    json s = call("account_settings", {{"accountId", acc}});
    for (auto it = patch.begin(); it != patch.end(); ++it) s[it.key()] = it.value();
    call("save_account_settings", {{"accountId", acc}, {"settings", s}});
  }
  void friend_settings(const std::string& acc, const json& patch) {
    json s = call("friend_settings", {{"accountId", acc}});
    for (auto it = patch.begin(); it != patch.end(); ++it) s[it.key()] = it.value();
    call("friend_save_settings", {{"accountId", acc}, {"settings", s}});
  }
  // One batch sending "Chào" now to An (u1), then to Bình (u2) when `two`.
  json add_jobs(const std::string& acc, bool two = true) {
    json targets = json::array({{{"id", "u1"}, {"name", "An"}}});
    if (two) targets.push_back({{"id", "u2"}, {"name", "Bình"}});
    auto made = call("add_jobs", {{"accountId", acc}, {"targets", targets}, {"text", "Chào"}});
    EXPECT_EQ(made.size(), targets.size());
    return made;
  }
  // The account's gate: its holder's note ("" when free) and the notes of
  // those waiting for it.
  std::pair<std::string, std::vector<std::string>> gate(const std::string& acc) {
    auto snap = call("queue_snapshot", json::object());
    for (const auto& a : snap["accounts"]) {
      if (a["accountId"] != acc) continue;
      std::vector<std::string> waiting;
      for (const auto& w : a["waiting"]) waiting.push_back(w["note"].get<std::string>());
      return {a["holder"].is_object() ? a["holder"]["note"].get<std::string>() : std::string(), waiting};
    }
    return {};
  }
  bool answered(std::int64_t id) {
    auto a = host->answer(id, std::chrono::milliseconds(0));
    return a || a.error() != "no answer";
  }
  // Queued friend requests by phone of the account (one per number); their ids.
  std::vector<std::string> friend_requests(const std::string& acc, const std::vector<std::string>& phones) {
    const auto file = root / ("phones-" + acc + ".txt");
    {
      std::ofstream out(file);
      for (const auto& p : phones) out << p << "\n";
    }
    call("friend_import_phones", {{"accountId", acc}, {"path", file.string()}});
    std::vector<std::string> ids;
    for (const auto& r : call("friend_list", {{"accountId", acc}})) ids.push_back(r["id"].get<std::string>());
    EXPECT_EQ(ids.size(), phones.size());
    return ids;
  }
  std::string friend_request(const std::string& acc) {
    auto ids = friend_requests(acc, {"0912345678"});
    return ids.empty() ? std::string() : ids[0];
  }
  std::string request_status(const std::string& acc, const std::string& id) { return status_of("friend_list", acc, id); }
  // The views open now and every view created so far (labels).
  std::pair<std::vector<std::string>, std::vector<std::string>> views() {
    auto v = ok(host->request({{"views", nullptr}}));
    return {v["open"].get<std::vector<std::string>>(), v["created"].get<std::vector<std::string>>()};
  }

  // What a Facebook page that is logged in and can post answers.
  json facebook_answers(const std::string& group_url) {
    return {{"status", {{"value", facebook_logged_in(group_url)}}},
            {"navigate", {{"value", true}}},
            {"groupState", {{"value", {{"joined", true}, {"privacy", "public"}}}}},
            {"createPost", {{"value", {{"posted", true}, {"pending", false}, {"postUrl", group_url + "/posts/9"}}}}}};
  }
};

} // namespace hosttest
