#pragma once
// A state over a temporary database with the fake shell and a fake clock, and
// small helpers to lay down accounts, jobs and settings.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/jobs.hpp"
#include "db/kv.hpp"
#include "db/open.hpp"
#include "desktop/desktop.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"
#include "scheduler/scheduler.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "support/state_env.hpp"
#include "support/temp_dir.hpp"

namespace schedtest {

inline std::filesystem::path fresh_dir() { return support::fresh_dir("sched"); }

// At 2026-03-02 10:00 at UTC+7.
struct Env : support::StateEnv {
  Env() : support::StateEnv("sched", {.wall_secs = 1772420400}) { EXPECT_EQ(open_error, ""); }
  ~Env() {
    // This body runs before the base class is torn down, so the state still exists while the
    // notifications finish.
    desktop::wait_notifications_idle(); // they read the state on their own executor
  }

  std::int64_t now() const { return clock.now_secs(); }

  void account(const std::string& id, const std::string& kind = "zalo") {
    records::Account a;
    a.id = id;
    a.name = "Acc " + id;
    a.kind = kind;
    a.status = "logged_in";
    a.created_at = now();
    // ASSERT_TRUE leaves only the lambda, so after a failed insert the test is marked failed but
    // carries on.
    state->with_db([&](db::Connection& c) { ASSERT_TRUE(db::insert_account(c, a)); });
  }
  void setting(const std::string& account_id, const std::string& key, const std::string& value) {
    // Account settings are stored under the key with the account id appended, as in
    // "daily_cap:a1"; application settings take an "app:" prefix instead.
    state->with_db([&](db::Connection& c) { ASSERT_TRUE(db::kv_put(c, key + ":" + account_id, value)); });
  }
  void app_setting(const std::string& key, const std::string& value) {
    state->with_db([&](db::Connection& c) { ASSERT_TRUE(db::kv_put(c, "app:" + key, value)); });
  }

  // Builds the job without storing it, so a test can set its status, phone or batch before passing
  // it to job().
  static records::Job make_job(const std::string& id, const std::string& account_id, std::int64_t run_at) {
    records::Job j;
    j.id = id;
    j.account_id = account_id;
    j.target_id = "u-" + id;
    j.target_name = "Người " + id;
    j.text = "Chào bạn";
    j.run_at = run_at;
    j.created_at = run_at;
    return j;
  }
  void job(const records::Job& j) {
    state->with_db([&](db::Connection& c) { ASSERT_TRUE(db::insert_job(c, j)) << j.id; });
  }
  records::Job job(const std::string& id, const std::string& account_id, std::int64_t run_at) {
    auto j = make_job(id, account_id, run_at);
    job(j);
    return j;
  }
  records::Job read(const std::string& id) {
    return state->with_db([&](db::Connection& c) {
      auto all = db::list_jobs(c, std::nullopt, std::nullopt, 1'000'000);
      EXPECT_TRUE(all.has_value());
      for (auto& j : *all)
        if (j.id == id) return j;
      // A missing id fails the test and yields a default job, so the caller's later comparisons
      // still run.
      ADD_FAILURE() << "no job " << id;
      return records::Job{};
    });
  }
};

// Keeps what a pass starts instead of running it.
struct RecordingPass {
  struct Started {
    records::Job job;
    queue::GateGuard guard;
  };
  std::vector<Started> started;
  std::vector<std::string> events;
  std::vector<bool> keep_awake;

  scheduler::PassSeams seams(app::AppState& s) {
    // The callbacks capture this, so the recorder must stay alive and in place for as long as the
    // seams are used.
    return scheduler::PassSeams{
        s.db, s.gate, s.wall,
        [this](records::Job j, queue::GateGuard g) { started.push_back({std::move(j), std::move(g)}); },
        [this](std::string_view e) { events.emplace_back(e); },
        [this](bool on) { keep_awake.push_back(on); }};
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& s : started) out.push_back(s.job.id);
    return out;
  }
};

} // namespace schedtest
