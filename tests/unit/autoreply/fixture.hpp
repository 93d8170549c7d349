/*
 * Sets up what the auto-reply tests run against: database rows, pages that answer bridge calls,
 * and a driver that runs the loop one pass at a time. A test lays down rows through Env, opens a
 * Page for an account, sets its inbox answer and calls Loop::pass. The pass's calls reach the
 * page's handlers through the fake shell, and the answers come back through the hook that Env
 * installs. The handlers share the inbox and the send error with the test under one mutex. Loop
 * keeps its state between passes, so an early pass has to take the baseline against which later
 * inboxes count as new.
 */
#pragma once
// Fake Zalo pages per account and helpers to lay down rules, overrides,
// contacts and the page's inbox answers.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autoreply/autoreply.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/contacts.hpp"
#include "db/kv.hpp"
#include "db/templates.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"
#include "support/async_test.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "support/scripted_random.hpp"
#include "unit/scheduler/fixture.hpp"

namespace artest {

// The scheduler tests' state (temporary database, fake shell, fake clock at
// 2026-03-02 10:00 UTC+7, accounts and settings), with page answers routed
// back to the waiting bridge calls.
struct Env : schedtest::Env {
  // Shared by rule() and override_(), so rows laid down later get later timestamps although the
  // fake clock stands still: the first rule has created_at 1000 and a rule right after it 1001.
  std::int64_t seq = 0;

  Env() {
    shell.use_clock(clock);
    shell.on_bridge_result_from([this](const std::string& label, const std::string& id, bool ok,
                                       const runtime::json& data) {
      // A failed answer must carry a JSON string, since get<std::string>() throws on other JSON
      // types.
      app::BridgeReply r = ok ? app::BridgeReply(data) : std::unexpected(data.get<std::string>());
      // Goes straight to the pending calls with the label of the answering view, without passing
      // through accounts::bridge_result.
      bridge::resolve_pending(*state, id, label, std::move(r));
    });
  }

  template <class F>
  auto db(F&& f) {
    return state->with_db(std::forward<F>(f));
  }

  void auto_reply_on(const std::string& account_id) { setting(account_id, "auto_reply_enabled", "1"); }

  // A rule; each later rule is created one second later (rules are tried in
  // creation order).
  records::AutoReply rule(const std::string& account_id, const std::string& id, const std::string& keywords,
                          const std::string& mode = "contains", const std::string& scope = "all",
                          std::int64_t cooldown = 0, const std::string& reply = "Trả lời {name}",
                          bool enabled = true) {
    records::AutoReply r;
    r.id = id;
    r.account_id = account_id;
    r.keywords = keywords;
    r.match_mode = mode;
    r.scope = scope;
    r.reply = reply;
    r.cooldown_secs = cooldown;
    r.enabled = enabled;
    r.created_at = 1000 + seq++;
    r.updated_at = r.created_at;
    db([&](db::Connection& c) { EXPECT_TRUE(db::save_auto_reply(c, r)); });
    return r;
  }
  // The trailing underscore is needed because template is a C++ keyword.
  void template_(const std::string& account_id, const std::string& id, const std::string& text) {
    records::Template t;
    t.id = id;
    t.account_id = account_id;
    t.name = "Mẫu " + id;
    t.text = text;
    t.created_at = t.updated_at = now();
    db([&](db::Connection& c) { EXPECT_TRUE(db::save_template(c, t)); });
  }
  // Stores the row as given, with direct SQL and no check here, so a test can also point ref_id at
  // a template that does not exist. With source "template" ref_id is a template id, with "rule" a
  // rule id.
  void override_(const std::string& account_id, const std::string& target_id, const std::string& mode,
                 const std::string& source = "", const std::string& ref_id = "") {
    db([&](db::Connection& c) {
      auto r = db::guard([&] {
        db::Stmt s(c,
                   "INSERT INTO thread_autoreply(account_id, target_id, target_name, mode, source, ref_id, "
                   "updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7)");
        s.bind(1, account_id).bind(2, target_id).bind(3, "").bind(4, mode).bind(5, source).bind(6, ref_id);
        s.bind(7, now() + seq++);
        s.run();
      });
      EXPECT_TRUE(r) << r.error();
    });
  }
  // The kind is fixed to 'friend'. In the loop tests hidden makes a reply carry the PIN, and
  // excluded keeps the conversation unanswered even with an override on.
  void contact(const std::string& account_id, const std::string& id, const std::string& name, bool hidden = false,
               bool excluded = false) {
    db([&](db::Connection& c) {
      auto r = db::guard([&] {
        db::Stmt s(c,
                   "INSERT INTO contacts(account_id, id, kind, name, hidden, excluded, updated_at) "
                   "VALUES(?1,?2,'friend',?3,?4,?5,?6)");
        s.bind(1, account_id).bind(2, id).bind(3, name).bind_flag(4, hidden).bind_flag(5, excluded);
        s.bind(6, now());
        s.run();
      });
      EXPECT_TRUE(r) << r.error();
    });
  }
  std::vector<records::AutoReplyLog> log_rows(const std::string& account_id) {
    return db([&](db::Connection& c) {
      auto r = db::list_auto_reply_log(c, account_id, 100000);
      EXPECT_TRUE(r.has_value());
      // A failed read is recorded above and then becomes an empty list, so a caller that asserts
      // the size stops before it indexes a row.
      return r.value_or(std::vector<records::AutoReplyLog>{});
    });
  }
};

// An inbox item as the page reports it.
inline runtime::json item(const std::string& id, const std::string& text, std::int64_t last_ms,
                          std::int64_t unread = 1, const std::string& kind = "friend",
                          runtime::json sender = "Khách", const std::string& name = "") {
  // An empty name argument turns into "Tên " + id, so a test that needs a truly empty name must
  // clear the field afterwards. The defaults describe an answerable message: one unread, not a
  // system item, and a sender other than "Bạn".
  return runtime::json{{"id", id},         {"name", name.empty() ? "Tên " + id : name},
                       {"kind", kind},     {"unread", unread},
                       {"lastMsgMs", last_ms}, {"text", text},
                       {"sender", sender}, {"system", false}};
}

// One account's open page whose inbox answer the test changes between passes.
struct Page {
  std::shared_ptr<support::FakePage> page;
  // These are shared pointers because the page's handlers hold copies of them, so the handlers
  // stay valid whatever happens to this Page object.
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<runtime::json> inbox = std::make_shared<runtime::json>(runtime::json::array());
  // Empty text lets sends succeed; other text becomes the page's error.
  std::shared_ptr<std::string> send_error = std::make_shared<std::string>();

  Page(Env& env, const std::string& account_id) {
    shell::WebViewSpec spec;
    // The prefix is "zalo-" whatever the account's kind, so the Facebook account "fb" gets
    // "zalo-fb".
    spec.label = "zalo-" + account_id;
    EXPECT_TRUE(env.shell.create_webview(spec));
    page = env.shell.attach_page(spec.label);
    // Reads the inbox at each call, not when the handler is installed, so set_inbox takes effect
    // from the next poll. The lock covers a poll that runs on the executor while the test changes
    // the list.
    page->on("inbox", [mu = mu, inbox = inbox](const support::BridgeCall&) {
      std::lock_guard lk(*mu);
      return support::PageReply::ok(*inbox);
    });
    page->on("sendMessage", [mu = mu, err = send_error](const support::BridgeCall&) {
      std::lock_guard lk(*mu);
      if (!err->empty()) return support::PageReply::fail(*err);
      return support::PageReply::ok({{"ok", true}});
    });
  }
  void set_inbox(runtime::json items) {
    std::lock_guard lk(*mu);
    *inbox = std::move(items);
  }
  void fail_sends(std::string text) {
    std::lock_guard lk(*mu);
    *send_error = std::move(text);
  }
  // Failed sends are included, as the page records the call whatever it answers.
  std::vector<support::BridgeCall> sends() const { return page->calls("sendMessage"); }
  std::vector<std::string> sent_targets() const {
    std::vector<std::string> out;
    for (const auto& c : sends()) out.push_back(c.params.at("targetId").get<std::string>());
    return out;
  }
};

// Runs passes of the loop with one remembered state; the pauses after each
// reply are let through by advancing the fake clock.
struct Loop {
  // Held by reference, so the Env must outlive the Loop.
  Env& env;
  autoreply::LoopState state;
  support::ScriptedRandom rng;
  std::vector<std::uint64_t> pauses;

  explicit Loop(Env& e) : env(e) {}

  void pass() {
    autoreply::PassSeams seams{&rng};
    // The sleeper's list covers the whole test; this marks where the pass's own requests begin.
    // With one earlier reply it is 1, and entries from index 1 on are added to pauses.
    const auto before = env.sleeper.requested().size();
    auto f = support::start(env.rt.executor(), autoreply::run_pass(*env.state, state, seams));
    // Real time, because the fake clock moves only when it is advanced; a pass that hangs fails
    // after 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The pass sleeps on the fake clock, so this thread has to keep moving it: three replies need
    // three advances. requested() also keeps finished sleeps, hence the look at pending() before
    // trusting its last entry.
    while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pass did not end";
      // Only the pause after a reply is let through; a page call's own
      // timeout is never reached this way.
      if (env.sleeper.pending() > 0 && env.sleeper.requested().back() == autoreply::kPauseAfterReplyMs)
        env.sleeper.advance_ms(autoreply::kPauseAfterReplyMs);
    }
    // Rethrows whatever the pass threw, so an exception fails the test instead of being lost.
    f.get();
    const auto all = env.sleeper.requested();
    pauses.insert(pauses.end(), all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
};

} // namespace artest
