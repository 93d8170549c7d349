/*
 * Lets the group commands run against a real database while the page, the clock and the random
 * draws are under the test's control. A command's own steps call the fake functions here, which
 * answer from the script, and its page calls go to the fake page, whose replies return through the
 * bridge to the waiting command. A test stores its accounts and rows first, opens the page if the
 * command needs one, sets the script and then hands the command to run(). The script is reached
 * through one global pointer, so only one Env may be alive at a time.
 */
#pragma once
// A state over a temporary database with Facebook accounts, group rows, an
// open account view answered by a fake page, and page-status steps that
// record where the page was sent.
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/facebook.hpp"
#include "facebook/groups.hpp"
#include "runtime/text.hpp"
#include "support/async_test.hpp"
#include "support/scripted_random.hpp"
#include "unit/scheduler/fixture.hpp"

namespace fbgroups {

// What the fake page-status steps answer; one test at a time uses it.
struct StepScript {
  std::mutex mu;
  runtime::Result<runtime::json> ready = runtime::json::object();
  std::map<std::string, facebook::PageError> nav_errors; // url -> failure
  // Holds failed visits as well, since the address is recorded before the failure is looked up.
  std::vector<std::string> navigations;
};
// The fake steps are free functions that get no script as an argument, so they find it here. It is
// null whenever no Env exists, and the steps must not run then.
inline StepScript* g_script = nullptr;

inline asio::awaitable<runtime::Result<runtime::json>> fake_ready(app::AppState&, const records::Account&) {
  std::lock_guard lk(g_script->mu);
  co_return g_script->ready;
}

inline asio::awaitable<facebook::CheckedStatus> fake_navigate(app::AppState&, std::string, std::string url) {
  std::lock_guard lk(g_script->mu);
  g_script->navigations.push_back(url);
  if (auto it = g_script->nav_errors.find(url); it != g_script->nav_errors.end())
    co_return std::unexpected(it->second);
  runtime::json st = runtime::json::object();
  st["url"] = url;
  co_return st;
}

// The texts that need the user on the Facebook tab.
inline bool fake_needs_user(std::string_view error) {
  // Lower case first, so a capital at the start of a sentence does not hide a match. A text with
  // "cần đăng nhập lại" counts as needing the user, while "không tải xong sau 60s" holds none of
  // the words and does not.
  const auto low = runtime::text::to_lower(error);
  for (const char* w : {"xác minh", "đăng nhập", "checkpoint", "bị chặn", "không được đăng", "chuyển hồ sơ"})
    if (low.find(w) != std::string::npos) return true;
  return false;
}

struct Env : schedtest::Env {
  StepScript script;
  support::ScriptedRandom rng;
  std::shared_ptr<support::FakePage> page;
  // Keeps the address of rng, so the pauses a command draws can be read from rng afterwards.
  facebook::GroupPageSteps steps{fake_ready, fake_navigate, fake_needs_user, &rng};

  Env() {
    g_script = &script;
    shell.use_clock(clock);
    shell.on_bridge_result_from([this](const std::string& label, const std::string& id, bool ok,
                                       const runtime::json& data) {
      // A failed call must carry its text as a JSON string, because the conversion throws on
      // anything else.
      app::BridgeReply r = ok ? app::BridgeReply(data) : std::unexpected(data.get<std::string>());
      bridge::resolve_pending(*state, id, label, std::move(r));
    });
  }
  ~Env() { g_script = nullptr; }

  void fb_account(const std::string& id, std::optional<std::string> profile = std::nullopt,
                  std::optional<std::string> profile_name = std::nullopt) {
    records::Account a;
    a.id = id;
    a.name = "Acc " + id;
    a.kind = "facebook";
    a.status = "logged_in";
    a.created_at = now();
    a.fb_profile_id = std::move(profile);
    a.fb_profile_name = std::move(profile_name);
    // The ASSERT macros return from the enclosing function, so a failed insert leaves the lambda
    // but does not stop the test.
    state->with_db([&](db::Connection& c) { ASSERT_TRUE(db::insert_account(c, a)); });
  }

  // Opens the account's view with a fake page behind it.
  support::FakePage& open_page(const std::string& account_id) {
    shell::WebViewSpec spec;
    // The view label starts with "zalo-" for Facebook accounts too. The view has to exist before
    // the page is attached under the same label.
    spec.label = "zalo-" + account_id;
    EXPECT_TRUE(shell.create_webview(spec));
    page = shell.attach_page(spec.label);
    return *page;
  }

  // A stored group row.
  records::FbGroup group(const std::string& account_id, const std::string& id, const std::string& fb_id,
                         const std::string& name, std::string source = "joined") {
    records::FbGroup g;
    g.id = id;
    g.account_id = account_id;
    g.fb_id = fb_id;
    g.name = name;
    g.url = "https://www.facebook.com/groups/" + fb_id + "/";
    g.source = std::move(source);
    // Set 100 seconds back, so a test can tell whether a command has renewed synced_at.
    g.created_at = g.synced_at = now() - 100;
    put(g);
    return g;
  }
  // Writes the row directly, so a test can store states no command would produce. An existing row
  // with the same id is replaced. Column list, placeholders and bind numbers must stay in step.
  void put(const records::FbGroup& g) {
    state->with_db([&](db::Connection& c) {
      auto r = db::guard([&] {
        db::Stmt s(c,
                   "INSERT OR REPLACE INTO fb_groups (id, account_id, fb_id, name, url, note, synced_at, "
                   "last_posted_at, created_at, privacy, joined, source, members, postable, profile_id) VALUES "
                   "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
        s.bind(1, g.id).bind(2, g.account_id).bind(3, g.fb_id).bind(4, g.name).bind(5, g.url).bind(6, g.note);
        s.bind(7, g.synced_at).bind(8, g.last_posted_at).bind(9, g.created_at).bind(10, g.privacy);
        s.bind_flag(11, g.joined).bind(12, g.source).bind(13, g.members).bind(14, g.postable).bind(15, g.profile_id);
        s.run();
      });
      ASSERT_TRUE(r) << r.error();
    });
  }
  std::vector<records::FbGroup> groups(const std::string& account_id) {
    return state->with_db([&](db::Connection& c) { return db::list_fb_groups(c, account_id).value(); });
  }
  std::optional<records::FbGroup> row(const std::string& account_id, const std::string& id) {
    return state->with_db([&](db::Connection& c) { return db::get_fb_group(c, account_id, id).value(); });
  }

  // Runs a page command to its end, moving the fake clock on whenever it
  // sleeps.
  template <class T>
  T run(asio::awaitable<T> task) {
    // The command runs on the state's executor while this thread waits. After each millisecond of
    // real waiting the fake clock jumps 100 ms if something sleeps, so a pause of 800 ms passes in
    // about eight turns. The 20 seconds are real time and turn a hang into an exception.
    auto f = support::start(rt.executor(), std::move(task));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("page command did not finish");
      if (sleeper.pending() > 0) sleeper.advance_ms(100);
    }
    return f.get();
  }
};

} // namespace fbgroups
