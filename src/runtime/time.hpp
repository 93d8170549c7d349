#pragma once
// Clocks, sleeping and fixed-offset calendar arithmetic.
//
// Stored times are whole Unix seconds. "Today", caps, quiet hours and every
// displayed or stamped time use the fixed offset UTC+7, never the machine's
// zone or locale.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

namespace runtime {

inline constexpr std::int64_t kVnOffsetSecs = 7 * 3600; // 25,200

// Wall clock: Unix time.
struct WallClock {
  virtual ~WallClock() = default;
  virtual std::int64_t now_millis() const = 0;
  std::int64_t now_secs() const { return floor_div(now_millis(), 1000); }
  static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
  }
};

// Monotonic clock (milliseconds since an arbitrary start).
struct MonoClock {
  virtual ~MonoClock() = default;
  virtual std::int64_t now_ms() const = 0;
};

// Sleeping inside a coroutine. Durations are milliseconds, saturated by the
// caller; a huge duration must neither overflow nor fire at once.
struct Sleeper {
  virtual ~Sleeper() = default;
  virtual asio::awaitable<void> sleep_ms(std::uint64_t ms) = 0;
};

// The steady-clock instant `ms` milliseconds after `now`, saturated at the
// clock's end instead of overflowing.
std::chrono::steady_clock::time_point steady_deadline(std::chrono::steady_clock::time_point now,
                                                      std::uint64_t ms);

// Real implementations (process-wide singletons).
WallClock& real_wall_clock();
MonoClock& real_mono_clock();
Sleeper& real_sleeper();

// Fixed-offset calendar fields of a Unix time.
struct CivilTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4; // 0 = Sunday
  int yearday = 0; // 0..365
};

CivilTime civil_at_offset(std::int64_t unix_secs, std::int64_t offset_secs);
inline CivilTime vn_civil(std::int64_t unix_secs) { return civil_at_offset(unix_secs, kVnOffsetSecs); }

// Unix time of a civil date and time at the given offset.
std::int64_t unix_from_civil(int year, int month, int day, int hour, int minute, int second,
                             std::int64_t offset_secs);

// Start (Unix seconds) of the UTC+7 day that holds the given time.
std::int64_t vn_day_start(std::int64_t unix_secs);

// strftime-style formatting at a fixed offset with English day and month
// names, independent of the process locale. Supports %Y %m %d %H %M %S %y %e
// %j %A %a %B %b %h %p %I %F %T %D %R %z (+0700) %Z (+07:00) %u %w %s %n %t %%;
// any other conversion is copied as written.
std::string format_time(std::int64_t unix_secs, std::string_view fmt, std::int64_t offset_secs);
inline std::string vn_format(std::int64_t unix_secs, std::string_view fmt) {
  return format_time(unix_secs, fmt, kVnOffsetSecs);
}

} // namespace runtime
