/*
 * Checks calendar arithmetic and time formatting at fixed UTC offsets, starting from instants
 * given as Unix seconds. The calendar tests turn seconds into civil fields and back, with day
 * boundaries and times before 1970 among them, while the formatting tests compare whole strings.
 * The last test repeats some of these checks under a changed process locale and time zone, which a
 * scope object puts back after each round.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "runtime/time.hpp"

namespace {

constexpr std::int64_t kMondayMorning = 1772384700; // 2026-03-02 00:05:00 at UTC+7

// Sets the process locale and zone for one scope, restoring both after.
class ForeignProcessSettings {
 public:
  ForeignProcessSettings(const char* locale, const char* tz) {
    // Both old values are copied into strings before anything changes, because the pointers from
    // getenv and setlocale may go stale once setenv or a later setlocale runs.
    if (const char* old = std::getenv("TZ")) old_tz_ = old;
    old_locale_ = std::setlocale(LC_ALL, nullptr);
    locale_set_ = std::setlocale(LC_ALL, locale) != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ForeignProcessSettings() {
    std::setlocale(LC_ALL, old_locale_.c_str());
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool locale_set() const { return locale_set_; }

 private:
  std::string old_locale_;
  // Empty when TZ was not set at all, in which case the destructor removes the variable; an empty
  // TZ is a different setting.
  std::optional<std::string> old_tz_;
  bool locale_set_ = false;
};

} // namespace

TEST(Calendar, AKnownMondayAtUtcPlus7) {
  const auto c = runtime::vn_civil(kMondayMorning);
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 2);
  EXPECT_EQ(c.hour, 0);
  EXPECT_EQ(c.minute, 5);
  EXPECT_EQ(c.second, 0);
  EXPECT_EQ(c.weekday, 1);
  // The day of the year counts from 0 here: 31 + 28 days before March plus 1 give 60, while %j
  // prints 061 for the same date.
  EXPECT_EQ(c.yearday, 60);
  EXPECT_EQ(runtime::vn_day_start(kMondayMorning), 1772384400);
  EXPECT_EQ(runtime::unix_from_civil(2026, 3, 2, 0, 5, 0, runtime::kVnOffsetSecs), kMondayMorning);
}

TEST(Calendar, DayBoundariesAndTimesBefore1970) {
  // 2024-01-01T16:59:59Z is the last second of 1 January at UTC+7.
  EXPECT_EQ(runtime::vn_day_start(1704128399), 1704042000);
  EXPECT_EQ(runtime::vn_day_start(1704128400), 1704128400);
  EXPECT_EQ(runtime::vn_format(0, "%Y-%m-%d %H:%M:%S"), "1970-01-01 07:00:00");
  EXPECT_EQ(runtime::vn_format(-1, "%Y-%m-%d %H:%M:%S"), "1970-01-01 06:59:59");
  EXPECT_EQ(runtime::vn_format(-25201, "%F %T %A"), "1969-12-31 23:59:59 Wednesday");
  EXPECT_EQ(runtime::vn_day_start(-1), -25200);
  // At UTC+7 this is local second -1, the end of 31 December 1969. Division rounding towards zero
  // would put it in day 0 and give -25200; rounding down gives local -86400, so -111600.
  EXPECT_EQ(runtime::vn_day_start(-25201), -25200 - 86400);
  EXPECT_EQ(runtime::format_time(951782400, "%F %j", 0), "2000-02-29 060");
}

TEST(Calendar, CivilFieldsRoundTripAcrossCenturies) {
  std::mt19937_64 gen(7);
  // About years 1600 to 2400, at both ends of the offset range.
  std::uniform_int_distribution<std::int64_t> secs(-11676096000, 13569465600);
  for (int i = 0; i < 20000; ++i) {
    const std::int64_t s = secs(gen);
    for (std::int64_t offset : {std::int64_t{0}, runtime::kVnOffsetSecs, std::int64_t{-12 * 3600}}) {
      const auto c = runtime::civil_at_offset(s, offset);
      ASSERT_EQ(runtime::unix_from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second, offset), s)
          << s << " at " << offset;
      // Midnight plus the offset is a whole number of days. Its remainder by 7 can be as low as
      // -6, so adding 11 (4 for Thursday, plus 7) keeps the sum positive: day -1 gives 10 % 7 = 3,
      // Wednesday.
      const std::int64_t midnight = runtime::unix_from_civil(c.year, c.month, c.day, 0, 0, 0, offset);
      // 1970-01-01 was a Thursday.
      ASSERT_EQ(((midnight + offset) / 86400 % 7 + 11) % 7, c.weekday) << s;
    }
  }
}

TEST(FormatTime, Conversions) {
  struct Case {
    const char* fmt;
    const char* want;
  };
  const Case cases[] = {
      {"%A", "Monday"},
      {"%a %b %B", "Mon Mar March"},
      {"%H:%M %d/%m", "00:05 02/03"},
      {"%d/%m/%Y %H:%M", "02/03/2026 00:05"},
      {"%A %d/%m/%Y", "Monday 02/03/2026"},
      {"%Y-%m-%d_%H%M", "2026-03-02_0005"},
      {"%Y%m%d-%H%M", "20260302-0005"},
      {"%H:%M:%S %d/%m", "00:05:00 02/03"},
      {"%I:%M %p", "12:05 AM"},
      {"%e|%y|%j|%u|%w", " 2|26|061|1|1"},
      {"%F %T", "2026-03-02 00:05:00"},
      {"%D %R", "03/02/26 00:05"},
      {"%z %Z", "+0700 +07:00"},
      {"%s", "1772384700"},
      {"100%% %Q %", "100% %Q %"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime::vn_format(kMondayMorning, c.fmt), c.want) << c.fmt;
  EXPECT_EQ(runtime::format_time(kMondayMorning + 12 * 3600, "%I %p %A", runtime::kVnOffsetSecs), "12 PM Monday");
  EXPECT_EQ(runtime::format_time(kMondayMorning, "%A %H:%M %z", -5 * 3600), "Sunday 12:05 -0500");
}

TEST(FormatTime, IgnoresTheProcessLocaleAndZone) {
  const std::string pattern = "%A %a %B %b %d/%m/%Y %H:%M %p";
  const std::string want = "Monday Mon March Mar 02/03/2026 00:05 AM";
  // New York and UTC still have Sunday at this instant, so using local time would change the
  // weekday as well as the hour.
  for (const char* tz : {"Asia/Ho_Chi_Minh", "America/New_York", "UTC"}) {
    ForeignProcessSettings foreign("vi_VN.UTF-8", tz);
    // Where the Vietnamese locale is not installed the zone still changes, and
    // a formatter that leaned on the C library's local time would show it.
    if (foreign.locale_set()) {
      EXPECT_STRNE(std::setlocale(LC_TIME, nullptr), "C");
    }
    EXPECT_EQ(runtime::vn_format(kMondayMorning, pattern), want) << tz;
    EXPECT_EQ(runtime::vn_day_start(kMondayMorning), 1772384400) << tz;
  }
}
