// Quiet hours at UTC+7 and the daily caps of the send status.
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "db/clock.hpp"
#include "db/jobs.hpp"
#include "db/kv.hpp"
#include "db/open.hpp"
#include "records/rows.hpp"
#include "runtime/time.hpp"
#include "scheduler/send_status.hpp"

namespace {

// 2026-03-02 at UTC+7, hh:mm.
std::int64_t vn(int hour, int minute, int day = 2) {
  // The offset makes the hour and minute local to UTC+7, so vn(7, 0) is 00:00 UTC on 2 March and
  // vn(0, 0) is 17:00 UTC on 1 March.
  return runtime::unix_from_civil(2026, 3, day, hour, minute, 0, runtime::kVnOffsetSecs);
}

struct QuietCase {
  bool enabled;
  const char* from;
  const char* to;
  std::int64_t at;
  bool quiet;
};

class Quiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(Quiet, Window) {
  const auto& c = GetParam();
  records::AccountSettings s;
  s.quiet_enabled = c.enabled;
  s.quiet_from = c.from;
  s.quiet_to = c.to;
  EXPECT_EQ(scheduler::quiet_now(s, c.at), c.quiet)
      << c.from << "-" << c.to << " at " << runtime::vn_format(c.at, "%H:%M");
}

// The start minute belongs to the window and the end minute does not: 22:00 is quiet, 07:00 is
// not. The rows with bad bounds use 03:00, which a working 22:00 to 07:00 window would cover, so
// false there comes from the bound. Spaces around a bound and single digits are accepted: "7:5"
// ends the window at 07:05, so 07:04 is still quiet.
INSTANTIATE_TEST_SUITE_P(
    Table, Quiet,
    ::testing::Values(
        // a window that wraps past midnight
        QuietCase{true, "22:00", "07:00", vn(22, 0), true}, QuietCase{true, "22:00", "07:00", vn(6, 59), true},
        QuietCase{true, "22:00", "07:00", vn(7, 0), false}, QuietCase{true, "22:00", "07:00", vn(21, 59), false},
        QuietCase{true, "22:00", "07:00", vn(0, 0), true},
        // a window inside one day
        QuietCase{true, "08:00", "17:30", vn(8, 0), true}, QuietCase{true, "08:00", "17:30", vn(17, 30), false},
        QuietCase{true, "08:00", "17:30", vn(7, 59), false},
        // equal bounds never make a window
        QuietCase{true, "22:00", "22:00", vn(22, 0), false}, QuietCase{true, "22:00", "22:00", vn(3, 0), false},
        // bounds that do not parse
        QuietCase{true, "25:00", "07:00", vn(3, 0), false}, QuietCase{true, "22:00", "7h", vn(3, 0), false},
        QuietCase{true, "", "07:00", vn(3, 0), false}, QuietCase{true, " 22:00 ", "7:5", vn(7, 4), true},
        // switched off
        QuietCase{false, "22:00", "07:00", vn(23, 0), false}));

TEST(Quiet, UsesUtcPlusSevenNotTheMachineZone) {
  records::AccountSettings s;
  // The bounds keep their defaults, and both expectations rest on a default window that covers
  // 06:59 and ends at 07:00.
  s.quiet_enabled = true;
  // 23:59 UTC is 06:59 of the next day at UTC+7.
  const std::int64_t t = runtime::unix_from_civil(2026, 3, 2, 23, 59, 0, 0);
  EXPECT_TRUE(scheduler::quiet_now(s, t));
  EXPECT_FALSE(scheduler::quiet_now(s, t + 60));
}

class Caps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("quorvane-sendstatus-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    auto c = db::open((dir / "quorvane.db").string());
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    ASSERT_TRUE(c) << c.error();
    conn = std::move(*c);
  }
  void TearDown() override {
    // The connection is dropped before the directory goes, since Windows refuses to delete a file
    // that is still open.
    conn = db::Connection();
    std::filesystem::remove_all(dir);
  }
  // A job with another status gets a sent_at too, so it differs from a done one by its status
  // alone.
  void done_job(const std::string& id, std::int64_t sent_at, bool phone = false, const char* status = "done") {
    records::Job j;
    j.id = id;
    j.account_id = "a1";
    j.target_id = "t";
    j.target_name = "T";
    j.text = "hi";
    j.run_at = sent_at;
    j.status = status;
    j.created_at = sent_at;
    j.sent_at = sent_at;
    if (phone) j.phone = "0912345678";
    ASSERT_TRUE(db::insert_job(conn, j));
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db::kv_put(conn, key + ":a1", value));
  }
  std::filesystem::path dir;
  db::Connection conn;
};

// Two jobs count, midnight and morning, which reaches the cap of 2. A day cut at 00:00 UTC would
// start at 07:00 local time and lose the midnight job.
TEST_F(Caps, CountFromLocalMidnight) {
  const std::int64_t now = vn(12, 0);
  done_job("yesterday", vn(23, 30, 1));  // 23:30 UTC+7 the day before
  done_job("midnight", vn(0, 0));        // 00:00 UTC+7 today
  done_job("morning", vn(9, 0), true);
  done_job("failed", vn(9, 0), false, "failed");
  set("daily_cap", "2");
  auto st = scheduler::send_status(conn, "a1", now);
  EXPECT_EQ(st.sent_today, 2);
  EXPECT_TRUE(st.capped);
  EXPECT_EQ(st.phone_sent_today, 1);
  // No phone cap was stored, so 20 is the default.
  EXPECT_EQ(st.phone_daily_cap, 20);
  EXPECT_FALSE(st.phone_capped);
}

TEST_F(Caps, ZeroCapNeverCapsAndPhoneCapStandsAlone) {
  const std::int64_t now = vn(20, 0);
  // Twenty phone sends, from 08:00 to 08:19, land exactly on the default phone cap.
  for (int i = 0; i < 20; ++i) done_job("p" + std::to_string(i), vn(8, i), true);
  auto st = scheduler::send_status(conn, "a1", now);
  EXPECT_EQ(st.daily_cap, 0);
  EXPECT_EQ(st.sent_today, 20);
  EXPECT_FALSE(st.capped);
  EXPECT_TRUE(st.phone_capped);

  set("phone_daily_cap", "0");
  set("scheduler_paused", "1");
  set("quiet_enabled", "1");
  set("quiet_from", "25:00");
  // At 23:00 it is still the same local day, so the twenty sends still count and only the stored
  // zero lifts the phone cap.
  st = scheduler::send_status(conn, "a1", vn(23, 0));
  EXPECT_FALSE(st.phone_capped);
  EXPECT_TRUE(st.paused);
  EXPECT_FALSE(st.quiet_now);
  EXPECT_EQ(st.quiet_from, "25:00"); // returned as stored
}

} // namespace
