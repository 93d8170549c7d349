// The setup sequence on a temporary data directory, and the window size rule.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "db/accounts.hpp"
#include "db/jobs.hpp"
#include "db/open.hpp"
#include "records/rows.hpp"
#include "runtime/log.hpp"
#include "support/log_capture.hpp"
#include "unit/lib/fixture.hpp"

namespace {

struct LogCapture : support::LogCapture {
  LogCapture() : support::LogCapture("") {}
};

std::int64_t count(app::AppState& s, const std::string& sql, const std::vector<db::Value>& params = {}) {
  return s.with_db([&](db::Connection& c) { return db::query_i64(c, sql, params).value_or(-1); });
}

struct SizeCase {
  std::optional<shell::MonitorInfo> monitor;
  double w, h;
  const char* log; // expected info line, or nullptr for none
};

class SizeRule : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeRule, GivesTheWindowSize) {
  const auto& c = GetParam();
  LogCapture cap;
  auto size = lib::main_window_size(c.monitor);
  EXPECT_EQ(size.width, c.w);
  EXPECT_EQ(size.height, c.h);
  auto lines = cap.matching("screen ");
  if (c.log) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("info ") + c.log);
  } else {
    EXPECT_TRUE(lines.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SizeRule,
    ::testing::Values(SizeCase{shell::MonitorInfo{1920, 1080, 1.25}, 1440, 804,
                               "screen 1536x864 logical: window 1440x804"},
                      SizeCase{shell::MonitorInfo{1366, 768, 1.0}, 1350, 708,
                               "screen 1366x768 logical: window 1350x708"},
                      SizeCase{shell::MonitorInfo{2560, 1440, 1.0}, 1440, 860, nullptr},
                      SizeCase{std::nullopt, 1440, 860, nullptr},
                      SizeCase{shell::MonitorInfo{16, 900, 1.0}, 1440, 860, nullptr},
                      SizeCase{shell::MonitorInfo{1920, 120, 2.0}, 1440, 860, nullptr},
                      SizeCase{shell::MonitorInfo{0, 0, 1.0}, 1440, 860, nullptr}));

class Setup : public ::testing::Test {
 protected:
  libtest::Env env;
};

TEST_F(Setup, FreshDirectoryGetsEveryTableAndTheWindow) {
  env.shell.set_app_data_dir(env.dir / "nested" / "data");
  auto state = lib::setup_app(env.shell, env.setup_env());
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(std::filesystem::exists(env.dir / "nested" / "data" / "quorvane.db"));
  EXPECT_EQ(count(**state, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            15);
  EXPECT_EQ(count(**state, "SELECT COUNT(*) FROM pragma_table_info('friend_requests') WHERE name = 'phone'"), 1);
  // the main window with the size of the rule (the fake monitor is 1920x1080 at 1)
  auto made = env.shell.calls("create_main_window");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].subject, "Quorvane");
  EXPECT_EQ(env.shell.calls("create_ui_view").size(), 1u);
  EXPECT_FALSE((*state)->export_cancel.load());
  EXPECT_FALSE((*state)->export_running.load());
}

TEST_F(Setup, RunningJobsAreRecoveredAndOnlyZaloAccountsAreSeeded) {
  {
    auto conn = db::open((env.dir / "quorvane.db").string());
    ASSERT_TRUE(conn) << conn.error();
    records::Account zalo;
    zalo.id = "z1";
    zalo.name = "Zalo một";
    records::Account fb;
    fb.id = "f1";
    fb.name = "Face";
    fb.kind = records::account_kind::kFacebook;
    ASSERT_TRUE(db::insert_account(*conn, zalo));
    ASSERT_TRUE(db::insert_account(*conn, fb));
    for (int i = 0; i < 4; ++i) {
      records::Job j;
      j.id = "j" + std::to_string(i);
      j.account_id = "z1";
      j.target_id = "t";
      j.target_name = "T";
      j.text = "x";
      j.run_at = 100 + i;
      j.status = i < 3 ? "running" : "done";
      j.result = "{\"ok\":1}";
      j.attempts = 1;
      ASSERT_TRUE(db::insert_job(*conn, j));
    }
    // j2's page had been asked to send it when the previous run ended.
    ASSERT_EQ(db::mark_job_handed_to_page(*conn, "j2", 150), 1);
  }
  LogCapture cap;
  auto state = lib::setup_app(env.shell, env.setup_env());
  ASSERT_TRUE(state) << state.error();
  auto& s = **state;
  EXPECT_EQ(count(s,
                  "SELECT COUNT(*) FROM jobs WHERE status = 'pending' AND result IS NULL AND "
                  "error = 'Gián đoạn khi app tắt, sẽ gửi lại' AND attempts = 1 AND id IN ('j0', 'j1')"),
            2);
  EXPECT_EQ(count(s,
                  "SELECT COUNT(*) FROM jobs WHERE id = 'j2' AND status = 'failed' AND result IS NULL AND "
                  "attempts = 2 AND error = ?1",
                  {db::Value{std::string(db::kInterruptedWhileSending)}}),
            1);
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM jobs WHERE id = 'j3' AND status = 'done' AND result IS NOT NULL"), 1);
  auto warns = cap.matching("left running");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0], "warning 2 job(s) were left running by a previous run; back to pending");
  EXPECT_EQ(cap.matching("were being sent when a previous run ended"),
            std::vector<std::string>{"warning 1 job(s) were being sent when a previous run ended; failed, not sent again"});

  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM templates WHERE account_id = 'z1'"), 10);
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM auto_replies WHERE account_id = 'z1'"), 9);
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM templates WHERE account_id = 'f1'"), 0);
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM auto_replies WHERE account_id = 'f1'"), 0);
  EXPECT_EQ(cap.matching("seeded 10 default templates for Zalo một").size(), 1u);
  EXPECT_EQ(cap.matching("seeded 9 default auto-reply rules for Zalo một").size(), 1u);
}

TEST_F(Setup, SecondStartChangesNothing) {
  ASSERT_TRUE(lib::setup_app(env.shell, env.setup_env()));
  LogCapture cap;
  auto again = lib::setup_app(env.shell, env.setup_env());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(cap.matching("left running").empty());
  EXPECT_TRUE(cap.matching("seeded").empty());
  EXPECT_EQ(cap.matching("db at ").size(), 1u);
}

// One running copy per data folder, taken before the database is opened: a
// second setup on a folder in use stops with the reason (shown as a desktop
// notification too), opens no window and recovers nothing; the folder is
// free again once the first copy is gone.
TEST_F(Setup, ASecondCopyOnAFolderInUseDoesNotStart) {
  auto first = lib::setup_app(env.shell, env.setup_env());
  ASSERT_TRUE(first) << first.error();
  (*first)->with_db([&](db::Connection& c) {
    records::Account a;
    a.id = "a1";
    a.name = "Shop";
    a.kind = "zalo";
    ASSERT_TRUE(db::insert_account(c, a));
    records::Job j;
    j.id = "j1";
    j.account_id = "a1";
    j.target_id = "u1";
    j.target_name = "An";
    j.text = "Chào";
    j.run_at = env.clock.now_secs();
    j.status = "running";
    j.created_at = env.clock.now_secs();
    ASSERT_TRUE(db::insert_job(c, j));
  });

  // The other copy has a shell of its own (another desktop session).
  auto& other = *new support::FakeShell(env.dir); // left to the keep-awake thread, as every shell set up here
  LogCapture cap;
  auto second = lib::setup_app(other, env.setup_env());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with(lib::kDataDirInUse)) << second.error();
  EXPECT_NE(second.error().find(env.dir.string()), std::string::npos) << second.error();
  EXPECT_TRUE(other.calls("create_main_window").empty());
  ASSERT_EQ(other.notifications().size(), 1u);
  EXPECT_EQ(other.notifications()[0].title, "Quorvane: không mở được");
  EXPECT_EQ(other.notifications()[0].body, second.error());
  EXPECT_TRUE(cap.matching("left running").empty());
  EXPECT_TRUE(cap.matching("db at ").empty());
  EXPECT_EQ(count(**first, "SELECT COUNT(*) FROM jobs WHERE id = 'j1' AND status = 'running' AND error IS NULL"), 1);

  first->reset();
  auto later = lib::setup_app(other, env.setup_env());
  ASSERT_TRUE(later) << later.error();
}

// A lock file that cannot be held at all stops the start as a folder in use
// does: the reason, in the user's words, also as a desktop notification;
// nothing is opened, and what is in the file's place is left alone.
TEST_F(Setup, ALockFileThatCannotBeHeldStopsTheStartWithTheReasonShown) {
  const auto lock = env.dir / std::string(lib::kDataDirLockFile);
  const struct {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"a folder in its place", [&] { std::filesystem::create_directory(lock); },
       "ở đó là một thư mục chứ không phải tệp. Hãy xoá hoặc đổi tên thư mục đó rồi mở lại Quorvane."},
      {"a pipe in its place", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "ở đó không phải là một tệp thường. Hãy xoá hoặc đổi tên nó rồi mở lại Quorvane."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(lock);
    c.make();
    auto& shell = *new support::FakeShell(env.dir); // left to the keep-awake thread, as every shell set up here
    LogCapture cap;
    auto r = lib::setup_app(shell, env.setup_env());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(lib::kLockFileUnusable) + " (" + lock.string() + "): " + c.reason);
    ASSERT_EQ(shell.notifications().size(), 1u);
    EXPECT_EQ(shell.notifications()[0].title, "Quorvane: không mở được");
    EXPECT_EQ(shell.notifications()[0].body, r.error());
    EXPECT_TRUE(shell.calls("create_main_window").empty());
    EXPECT_TRUE(cap.matching("db at ").empty());
    EXPECT_FALSE(std::filesystem::exists(env.dir / "quorvane.db"));
    EXPECT_FALSE(std::filesystem::is_regular_file(lock));
  }
  // Once the place is free the start goes on.
  std::filesystem::remove_all(lock);
  auto later = lib::setup_app(env.shell, env.setup_env());
  ASSERT_TRUE(later) << later.error();
}

// A data folder that may only be read (its lock file left by an earlier
// run): the hold is taken all the same, through a file opened for reading,
// and the start stops with the folder's own reason, shown as a notification
// too, before the database is opened. Run as a user the folder's modes keep
// from writing: nobody when the tests run as root.
TEST_F(Setup, AReadOnlyDataFolderStopsTheStartWithItsReasonShown) {
  const auto lock = env.dir / std::string(lib::kDataDirLockFile);
  { std::ofstream made(lock); }
  ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(env.dir.c_str(), 0555), 0);
  LogCapture cap;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  auto r = lib::setup_app(env.shell, env.setup_env());
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod(env.dir.c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(lib::kDataDirReadOnly) + " (" + env.dir.string() +
                           "): Quorvane không có quyền ghi. Hãy cho phép ghi vào thư mục đó rồi mở lại Quorvane.");
  ASSERT_EQ(env.shell.notifications().size(), 1u);
  EXPECT_EQ(env.shell.notifications()[0].title, "Quorvane: không mở được");
  EXPECT_EQ(env.shell.notifications()[0].body, r.error());
  EXPECT_TRUE(cap.matching("db at ").empty());
  EXPECT_TRUE(env.shell.calls("create_main_window").empty());
}

TEST_F(Setup, UnusableDataDirectoryIsFatal) {
  const auto file = env.dir / "plain-file";
  { std::ofstream(file) << "x"; }
  env.shell.set_app_data_dir(file / "sub");
  auto state = lib::setup_app(env.shell, env.setup_env());
  EXPECT_FALSE(state);
  EXPECT_TRUE(env.shell.calls("create_main_window").empty());
}

} // namespace
