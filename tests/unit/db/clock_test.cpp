// Stored time, the UTC+7 day and the command error text.
#include <cstdlib>
#include <ctime>

#include "fixture.hpp"

using namespace dbtest;

namespace {
// Needs no database, only a clock under the test's control. The clock is a member of the fixture,
// so TearDown takes its pointer out of db before the object is destroyed.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { db::set_wall_clock(&clock); }
  void TearDown() override { db::set_wall_clock(nullptr); }
  FixedClock clock;
};
} // namespace

TEST_F(ClockTest, NowSecsDropsTheFraction) {
  clock.ms = 1'704'110'400'999; // 2024-01-01T12:00:00.999Z
  EXPECT_EQ(db::now_secs(), 1'704'110'400);
  clock.ms = -1; // just before the epoch rounds down, not towards zero
  EXPECT_EQ(db::now_secs(), -1);
}

TEST_F(ClockTest, TodayStartChangesAtSeventeenUtc) {
  // The expected start is now + 25'200, rounded down to a multiple of 86'400, minus 25'200. For
  // -25'201 that is -1, then -86'400, then -111'600; rounding towards zero would land a day late.
  struct Case {
    std::int64_t now;
    std::int64_t start;
  } cases[] = {
      {1'704'128'399, 1'704'042'000}, // 2024-01-01T16:59:59Z -> 2023-12-31T17:00:00Z
      {1'704'128'400, 1'704'128'400}, // 2024-01-01T17:00:00Z -> itself
      {1'704'128'401, 1'704'128'400},
      {0, -25'200},                   // 1970-01-01 07:00 local
      {-1, -25'200},
      {-25'201, -111'600},
  };
  for (const auto& c : cases) {
    clock.set_secs(c.now);
    EXPECT_EQ(db::today_start(), c.start) << c.now;
  }
  clock.set_secs(1'704'128'399);
  auto a = db::today_start();
  clock.set_secs(1'704'128'400);
  // One second of clock time across 17:00 UTC moves the start by a whole day.
  EXPECT_EQ(db::today_start() - a, 86'400);
}

TEST_F(ClockTest, ResultsDoNotDependOnTheMachineZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
  // whether TZ was set at all.
  std::string saved = old ? old : "";
  clock.set_secs(1'704'128'399);
  std::vector<std::int64_t> starts;
  std::vector<std::string> shown;
  for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati"}) {
    setenv("TZ", tz, 1);
    tzset();
    starts.push_back(db::today_start());
    shown.push_back(db::local_time(1'704'128'399).format("%Y-%m-%d %H:%M:%S %z"));
  }
  // The zone is process-wide, so it is put back before the checks and later tests do not inherit
  // it.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i], starts[0]);
    EXPECT_EQ(shown[i], shown[0]);
  }
  EXPECT_EQ(shown[0], "2024-01-01 23:59:59 +0700");
}

TEST_F(ClockTest, LocalTimeAtPlusSeven) {
  auto t0 = db::local_time(0);
  EXPECT_EQ(t0.format("%Y-%m-%d %H:%M:%S"), "1970-01-01 07:00:00");
  EXPECT_EQ(t0.civil.hour, 7);
  auto t1 = db::local_time(-1);
  EXPECT_EQ(t1.format("%Y-%m-%d %H:%M:%S"), "1970-01-01 06:59:59");
  EXPECT_EQ(t1.civil.second, 59);
  EXPECT_EQ(db::local_time(1'704'110'400).format("%H:%M %d/%m"), "19:00 01/01");
}

TEST_F(ClockTest, LocalTimeOutsideTheCalendarGivesNow) {
  clock.set_secs(1'704'110'400);
  // The third value casts its first factor so that the product is computed in 64 bits; it lies
  // hundreds of thousands of years ahead.
  for (std::int64_t secs : {INT64_MAX, INT64_MIN, std::int64_t{400'000} * 366 * 86'400}) {
    auto t = db::local_time(secs);
    // unix_secs is replaced as well, so the result is consistent with itself but no longer holds
    // the requested time.
    EXPECT_EQ(t.unix_secs, 1'704'110'400) << secs;
    EXPECT_EQ(t.format("%Y-%m-%d %H:%M"), "2024-01-01 19:00");
  }
}

TEST(DbErr, PrefixesTheMessage) {
  EXPECT_EQ(db::db_err("database is locked"), "db: database is locked");
  EXPECT_EQ(db::db_err(""), "db: ");
}
