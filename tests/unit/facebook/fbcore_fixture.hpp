/*
 * Builds a complete app state for a test and drives its coroutines to the end. Env opens the
 * database and wires the shell's bridge results back to the calls waiting in the state; its
 * helpers insert accounts, groups and posts directly. open_page attaches a fake page and installs
 * FbPage's handlers on it, so it has to run before a test uses page. The handlers read FbPage's
 * fields at call time under its mutex, and a test steers the page by changing those fields between
 * or during runs.
 */
#pragma once
// A state over a temporary database with the fake shell, a fake clock and a
// sleeper that moves the clock by each sleep at once (so polling loops and
// timeouts run through their simulated time without waiting), plus a fake
// Facebook page answering the bridge script's methods.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/facebook.hpp"
#include "db/kv.hpp"
#include "db/open.hpp"
#include "desktop/desktop.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"
#include "support/async_test.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "support/scripted_random.hpp"
#include "unit/scheduler/fixture.hpp"

namespace fbtest {

// Every sleep ends at once after moving the fake clock by its duration.
class AutoSleeper final : public runtime::Sleeper {
 public:
  // Keeps only a reference, so the clock must outlive the sleeper; Env declares the clock first
  // for this reason.
  explicit AutoSleeper(support::FakeClock& clock) : clock_(clock) {}
  asio::awaitable<void> sleep_ms(std::uint64_t ms) override {
    // The hook is copied under the lock and called after it is released, so it may itself call
    // requested() or on_sleep() without deadlocking.
    std::function<void(std::uint64_t)> hook;
    {
      std::lock_guard lock(mu_);
      requested_.push_back(ms);
      hook = on_sleep_;
    }
    if (hook) hook(ms);
    // The coroutine moves the clock and returns without suspending. A sleep of 2100 puts now 2.1
    // seconds ahead, and a polling loop reaches its timeout after the same number of rounds as
    // with real time.
    clock_.advance_ms(static_cast<std::int64_t>(ms));
    co_return;
  }
  // Returns a copy in request order, so a test can search it while other coroutines may still be
  // adding sleeps.
  std::vector<std::uint64_t> requested() const {
    std::lock_guard lock(mu_);
    return requested_;
  }
  // Called with each duration before the clock moves.
  void on_sleep(std::function<void(std::uint64_t)> f) {
    std::lock_guard lock(mu_);
    on_sleep_ = std::move(f);
  }

 private:
  support::FakeClock& clock_;
  mutable std::mutex mu_;
  std::vector<std::uint64_t> requested_;
  std::function<void(std::uint64_t)> on_sleep_;
};

// A Facebook page as the bridge script shows it: "status" reports the fields
// below; "navigate" moves the page (to `redirect` when set); the group and
// post methods answer what the test set.
struct FbPage {
  // Guards the fields below, which the handlers may read while a test changes them. set() and
  // get() take it themselves; a test that assigns a reply directly locks it first.
  std::mutex mu;
  // A logged-in personal profile. Its id 100 and name "Lan Anh" match the defaults in Env::account
  // and Env::post, so no identity switch is needed unless a test changes one side.
  runtime::json status = {{"host", "www.facebook.com"},
                          {"url", "https://www.facebook.com/"},
                          {"path", "/"},
                          {"title", "Facebook"},
                          {"readyState", "complete"},
                          {"variant", "comet"},
                          {"loggedIn", true},
                          {"loginPage", false},
                          {"checkpoint", false},
                          {"unsupported", false},
                          {"blocked", false},
                          {"fbName", "Lan Anh"},
                          {"fbAvatar", "https://cdn.example/a.jpg"},
                          {"fbProfileUrl", "https://www.facebook.com/me/"},
                          {"fbProfileId", "100"},
                          {"fbProfileKind", "personal"}};
  std::optional<std::string> redirect;
  support::PageReply group_state = support::PageReply::ok(
      {{"url", ""}, {"privacy", "public"}, {"members", "3,6K"}, {"joined", true}, {"pending", false},
       {"canPost", true}, {"unavailable", false}});
  support::PageReply join = support::PageReply::ok("joined");
  support::PageReply create = support::PageReply::ok(
      {{"posted", true}, {"pending", false}, {"postUrl", "https://www.facebook.com/groups/g1/posts/9"},
       {"typedChars", 5}, {"attached", 0}});
  // switchProfile: the names in the menu and the identity each one gives.
  std::map<std::string, runtime::json> identities;

  void set(const std::string& key, runtime::json v) {
    std::lock_guard lock(mu);
    status[key] = std::move(v);
  }
  // A key that is not there reads as null and does not throw.
  runtime::json get(const std::string& key) {
    std::lock_guard lock(mu);
    return status.value(key, runtime::json(nullptr));
  }

  // The handlers capture this object, so it must outlive the page's use of them. Each reply is
  // copied out under the lock when the call arrives, so a change made by a test takes effect from
  // the next call.
  void install(support::FakePage& page) {
    page.on("status", [this](const support::BridgeCall&) {
      std::lock_guard lock(mu);
      return support::PageReply::ok(status);
    });
    page.on("navigate", [this](const support::BridgeCall& c) {
      std::lock_guard lock(mu);
      // Only the url changes; path, title and the identity fields keep their values across a
      // navigation.
      status["url"] = redirect ? *redirect : c.params.at("url").get<std::string>();
      return support::PageReply::ok(true);
    });
    page.on("groupState", [this](const support::BridgeCall&) {
      std::lock_guard lock(mu);
      return group_state;
    });
    page.on("joinGroup", [this](const support::BridgeCall&) {
      std::lock_guard lock(mu);
      return join;
    });
    page.on("createPost", [this](const support::BridgeCall&) {
      std::lock_guard lock(mu);
      return create;
    });
    page.on("switchProfile", [this](const support::BridgeCall& c) {
      std::lock_guard lock(mu);
      const std::string name = c.params.value("name", "");
      if (name.empty()) return support::PageReply::fail("thiếu tên hồ sơ");
      // Checked before the menu lookup, so asking for the current name succeeds even when
      // identities is empty, and the status stays as it is.
      if (status.value("fbName", "") == name) return support::PageReply::ok({{"already", true}, {"name", name}});
      auto it = identities.find(name);
      if (it == identities.end()) return support::PageReply::fail("không thấy hồ sơ \"" + name + "\" trong menu");
      // Merges the identity into the status: the keys it gives are replaced and the rest stay, so
      // a switch that sets name, id and address leaves fbProfileKind as it was. The next "status"
      // call already shows the new identity.
      for (auto& [k, v] : it->second.items()) status[k] = v;
      return support::PageReply::ok({{"switching", true}, {"name", name}});
    });
  }
};

struct Env {
  // Declaration order matters from here on: members are built top to bottom, and the sleeper needs
  // the clock while the shell needs the directory.
  std::filesystem::path dir = schedtest::fresh_dir();
  support::FakeClock clock{1772420400}; // 2026-03-02 10:00 at UTC+7
  AutoSleeper sleeper{clock};
  support::FakeShell shell{dir};
  runtime::Runtime rt{2, 1};
  std::shared_ptr<app::AppState> state;
  std::shared_ptr<support::FakePage> page;
  FbPage fb;

  Env() {
    // Set before the database is opened, so code that asks for the wall clock gets the simulated
    // time from the start.
    db::set_wall_clock(&clock);
    auto conn = db::open((dir / "quorvane.db").string());
    EXPECT_TRUE(conn.has_value()) << conn.error();
    state = std::make_shared<app::AppState>(std::move(*conn), app::Seams{shell, rt, clock, clock, sleeper});
    // Carries each page answer back to the call waiting for it, matched by id and label. A failed
    // call brings its message as a JSON string, which becomes the error side of the reply.
    shell.on_bridge_result_from([this](const std::string& label, const std::string& id, bool ok,
                                       const runtime::json& data) {
      app::BridgeReply r = ok ? app::BridgeReply(data) : std::unexpected(data.get<std::string>());
      bridge::resolve_pending(*state, id, label, std::move(r));
    });
  }
  ~Env() {
    // Notifications are shown on their own executor and read the state.
    desktop::wait_notifications_idle();
    // The threads are stopped and joined before the state is released, so no coroutine is still
    // using it. The clock pointer is cleared while the clock still exists, and the directory goes
    // last, after the state has let go of its database.
    rt.stop();
    rt.join();
    state.reset();
    db::set_wall_clock(nullptr);
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::int64_t now() const { return clock.now_secs(); }

  records::Account account(const std::string& id, const std::string& kind = "facebook",
                           std::optional<std::string> profile_id = "100",
                           std::optional<std::string> profile_name = "Lan Anh") {
    records::Account a;
    a.id = id;
    a.name = "Acc " + id;
    a.kind = kind;
    a.status = "logged_in";
    a.created_at = now();
    a.fb_profile_id = std::move(profile_id);
    a.fb_profile_name = std::move(profile_name);
    state->with_db([&](db::Connection& c) { EXPECT_TRUE(db::insert_account(c, a)); });
    return a;
  }
  // The account's view with the fake Facebook page in it.
  void open_page(const std::string& account_id) {
    // The label has this prefix for every kind of account, Facebook ones included; tests that
    // close the view by name rely on it.
    const std::string label = "zalo-" + account_id;
    if (!shell.has_webview(label)) {
      shell::WebViewSpec spec;
      spec.label = label;
      EXPECT_TRUE(shell.create_webview(spec));
    }
    page = shell.attach_page(label);
    fb.install(*page);
  }
  void setting(const std::string& account_id, const std::string& key, const std::string& value) {
    // The key is stored as name, colon, account: "x" for "a1" becomes "x:a1".
    state->with_db([&](db::Connection& c) { EXPECT_TRUE(db::kv_put(c, key + ":" + account_id, value)); });
  }

  records::FbGroup group(const std::string& id, const std::string& account_id, const std::string& name,
                         std::function<void(records::FbGroup&)> edit = {}) {
    records::FbGroup g;
    g.id = id;
    g.account_id = account_id;
    g.fb_id = "fb-" + id;
    g.name = name;
    g.url = "https://www.facebook.com/groups/" + g.fb_id + "/";
    g.synced_at = now();
    g.created_at = now();
    // edit runs before the insert, so its changes reach both the row and the returned record. The
    // url was built from the first fb_id ("fb-g1" for "g1"), so an edit that changes fb_id must
    // set the url as well.
    if (edit) edit(g);
    state->with_db([&](db::Connection& c) {
      // note, last_posted_at and members are inserted as NULL whatever edit did, so a value later
      // found there was written by the code under test.
      db::Stmt s(c,
                 "INSERT INTO fb_groups (id, account_id, fb_id, name, url, note, synced_at, last_posted_at, "
                 "created_at, privacy, joined, source, members, postable, profile_id) VALUES (?1, ?2, ?3, ?4, ?5, "
                 "NULL, ?6, NULL, ?7, ?8, ?9, ?10, NULL, ?11, ?12)");
      s.bind(1, g.id).bind(2, g.account_id).bind(3, g.fb_id).bind(4, g.name).bind(5, g.url);
      s.bind(6, g.synced_at).bind(7, g.created_at).bind(8, g.privacy).bind_flag(9, g.joined).bind(10, g.source);
      s.bind(11, g.postable).bind(12, g.profile_id);
      s.run();
    });
    return g;
  }
  records::FbGroup read_group(const std::string& account_id, const std::string& id) {
    return state->with_db([&](db::Connection& c) {
      // There are two layers: the query may fail, or it may find no row. Either one fails the
      // test, and an empty record is returned so that the test can go on without reading through
      // an empty value.
      auto g = db::get_fb_group(c, account_id, id);
      EXPECT_TRUE(g && *g) << id;
      return g && *g ? **g : records::FbGroup{};
    });
  }

  records::FbPost post(const std::string& id, const std::string& account_id, const records::FbGroup& g,
                       std::int64_t run_at, std::function<void(records::FbPost&)> edit = {}) {
    // Copies the group's id, name and url into the post, as they are at this moment; later changes
    // to the group record do not reach it. The row starts as "queued", and edit can change that
    // before the insert.
    records::FbPost p;
    p.id = id;
    p.account_id = account_id;
    p.group_id = g.id;
    p.group_name = g.name;
    p.group_url = g.url;
    p.text = "Chào nhóm";
    p.status = "queued";
    p.created_at = now();
    p.run_at = run_at;
    p.profile_id = "100";
    p.profile_name = "Lan Anh";
    if (edit) edit(p);
    state->with_db([&](db::Connection& c) { EXPECT_TRUE(db::insert_fb_post(c, p)); });
    return p;
  }
  // Unlike read_group, a row that is not there is a valid answer and gives nullopt, which the
  // dry-run test depends on. Only a failed query fails the test.
  std::optional<records::FbPost> read_post(const std::string& id) {
    return state->with_db([&](db::Connection& c) {
      auto p = db::get_fb_post(c, id);
      EXPECT_TRUE(p.has_value());
      return p ? *p : std::nullopt;
    });
  }

  // Runs the coroutine on the runtime's own executor and gives its result back to the test thread.
  // Sleeps inside it take no real time, so long simulated waits still finish quickly.
  template <class T>
  T run(asio::awaitable<T> task) {
    return support::run_sync(rt.executor(), std::move(task));
  }
};

} // namespace fbtest
