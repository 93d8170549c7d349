/*
 * Gives each test an Env to seed, run commands against and read back. Rows go in and come out
 * through state->with_db, so checks see what is stored in the database. Answers from a fake page
 * pass through the shell's bridge callback to bridge::resolve_pending, which completes the call a
 * command is waiting on. seams() hands commands a stubbed readiness wait and a pointer to the
 * Env's own random source, so the Env must outlive any command started with them. The bulk flags
 * are process-wide, so the constructor resets them for the next test.
 */
#pragma once
// A state over a temporary database with the fake shell, a fake clock and a
// fake page for account "a1", and helpers to lay down requests and settings.
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/kv.hpp"
#include "db/open.hpp"
#include "friends/friends.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "support/state_env.hpp"
#include "support/temp_dir.hpp"
#include "support/scripted_random.hpp"

namespace frtest {

inline std::filesystem::path fresh_dir() { return support::fresh_dir("friends"); }

// At 2026-03-02 10:00 at UTC+7.
struct Env : support::StateEnv {
  support::ScriptedRandom rng;
  std::vector<std::string> ready_calls;
  // Success by default. The stub reads it when it is called, so a test may set an error at any
  // point before the command.
  std::expected<void, std::string> ready_result{};

  Env() : support::StateEnv("friends", {.wall_secs = 1772420400, .friend_requests = true}) {
    // ASSERT_* contains a return statement and cannot be used in a constructor, hence EXPECT_EQ.
    EXPECT_EQ(open_error, "");
    shell.use_clock(clock);
    // The callback captures this, so an Env must stay at the address where it was built.
    shell.on_bridge_result_from([this](const std::string& label, const std::string& id, bool ok,
                                       const runtime::json& data) {
      // A failed answer carries its text as a JSON string, and get would throw on any other type.
      app::BridgeReply r = ok ? app::BridgeReply(data) : std::unexpected(data.get<std::string>());
      bridge::resolve_pending(*state, id, label, std::move(r));
    });
    friends::BULK_RUNNING.store(false);
    friends::BULK_CANCEL.store(false);
  }

  std::int64_t now() const { return clock.now_secs(); }

  records::Account account(const std::string& id, std::optional<std::string> zalo_name = std::nullopt,
                           const std::string& kind = "zalo") {
    records::Account a;
    a.id = id;
    a.name = "Acc " + id;
    a.kind = kind;
    a.status = "logged_in";
    a.zalo_name = std::move(zalo_name);
    a.created_at = now();
    state->with_db([&](db::Connection& c) { EXPECT_TRUE(db::insert_account(c, a)); });
    return a;
  }
  // An account with an open view and a fake page.
  std::shared_ptr<support::FakePage> page_for(const std::string& account_id) {
    // Creates the view first and then attaches the page to the same label, "zalo-" plus the
    // account id.
    shell::WebViewSpec spec;
    spec.label = "zalo-" + account_id;
    EXPECT_TRUE(shell.create_webview(spec));
    return shell.attach_page(spec.label);
  }
  void setting(const std::string& account_id, const std::string& field, const std::string& value) {
    state->with_db([&](db::Connection& c) { ASSERT_TRUE(db::kv_set(c, account_id, field, value)); });
  }

  // The default creation time is 400 s before the Env's clock (1772420400 - 1772420000), so a
  // created row can be told from one stamped with now(). The uid is derived from the id: "r1"
  // gives "ur1".
  static records::FriendRequest make(const std::string& id, const std::string& account_id = "a1",
                                     std::int64_t created = 1772420000) {
    records::FriendRequest r;
    r.id = id;
    r.account_id = account_id;
    r.uid = "u" + id;
    r.name = "Người " + id;
    r.group_id = "g123456789";
    r.group_name = "Nhóm Bán Hàng";
    r.created_at = created;
    r.updated_at = created;
    return r;
  }
  void put(const records::FriendRequest& r) {
    state->with_db([&](db::Connection& c) {
      auto ok = friends::insert_request(c, r);
      // ASSERT_* returns from the lambda alone, so put itself carries on after a failure. The
      // first check catches a database error, the second an insert that added no row.
      ASSERT_TRUE(ok) << ok.error();
      ASSERT_TRUE(*ok) << r.id;
    });
  }
  records::FriendRequest put(const std::string& id, std::string_view status = "queued",
                             std::optional<std::int64_t> sent_at = std::nullopt) {
    auto r = make(id);
    r.status = std::string(status);
    r.sent_at = sent_at;
    put(r);
    return r;
  }
  records::FriendRequest read(const std::string& id) {
    auto r = state->with_db([&](db::Connection& c) { return friends::get_request(c, id); });
    EXPECT_TRUE(r && *r) << id;
    // A missing row fails the test but gives an empty record, so the checks that follow do not
    // dereference nothing.
    return r && *r ? **r : records::FriendRequest{};
  }
  bool exists(const std::string& id) {
    auto r = state->with_db([&](db::Connection& c) { return friends::get_request(c, id); });
    // A database error also counts as not existing.
    return r && r->has_value();
  }

  friends::Seams seams() {
    friends::Seams s;
    s.wait_ready = [this](records::Account a, bridge::StillWanted) -> asio::awaitable<std::expected<void, std::string>> {
      ready_calls.push_back(a.id);
      co_return ready_result;
    };
    s.rng = &rng;
    return s;
  }

  std::string file(const std::string& name, const std::string& content) {
    auto p = dir / name;
    // Binary mode keeps CR, LF and byte order marks as given. The temporary stream closes at the
    // end of the statement, so the file is complete before its path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  // Runs SQL that the module has no function for (test set-up only).
  void sql(const std::string& text) {
    state->with_db([&](db::Connection& c) { db::exec_batch(c, text); });
  }
};

} // namespace frtest
