/*
 * Supplies the process's clocks and coroutine sleeper, and converts Unix seconds to calendar
 * fields and text at a fixed offset. The calendar code rests on a pair of inverse day-number
 * conversions: a time is shifted by its offset, split into a floored day and a second of day, and
 * the day is turned into year, month and day. Formatting takes its fields from that same split, so
 * text and fields agree. Nothing here reads a time zone or locale, and the shared state is limited
 * to the lazily built clock and sleeper objects.
 */
#include "runtime/time.hpp"

#include <array>
#include <limits>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "runtime/saturating.hpp"

namespace runtime {

// ---- real clocks and sleeper

namespace {

struct SystemWallClock final : WallClock {
  std::int64_t now_millis() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

struct SteadyMonoClock final : MonoClock {
  // Set when the object is built, which for the shared instance is the first real_mono_clock()
  // call, so readings count from there and mean nothing in another process.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::int64_t now_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
  }
};

struct TimerSleeper final : Sleeper {
  asio::awaitable<void> sleep_ms(std::uint64_t ms) override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // An absolute deadline is used because steady_deadline clamps it; adding a huge ms directly
    // could overflow into the past and fire at once.
    timer.expires_at(steady_deadline(std::chrono::steady_clock::now(), ms));
    co_await timer.async_wait(asio::use_awaitable);
  }
};

} // namespace

std::chrono::steady_clock::time_point steady_deadline(std::chrono::steady_clock::time_point now,
                                                      std::uint64_t ms) {
  using namespace std::chrono;
  using tp = steady_clock::time_point;
  // Room left before the clock's end, in whole milliseconds (rounded down, so
  // the addition below cannot overflow).
  auto room = duration_cast<milliseconds>(tp::max() - now).count();
  // The negative test must come first, as the cast would turn a negative room into a huge one.
  // Passing the second test also proves that ms fits the signed cast below.
  if (room < 0 || ms >= static_cast<std::uint64_t>(room)) return tp::max();
  return now + milliseconds(static_cast<std::int64_t>(ms));
}

WallClock& real_wall_clock() {
  // Built on the first call; the language makes that initialization thread-safe.
  static SystemWallClock c;
  return c;
}

MonoClock& real_mono_clock() {
  static SteadyMonoClock c;
  return c;
}

Sleeper& real_sleeper() {
  static TimerSleeper s;
  return s;
}

// ---- calendar

namespace {

constexpr std::int64_t kDaySecs = 86400;

// For a positive b the result lies in 0..b-1 even when a is negative: floor_mod(-1, 86400) is
// 86399, where % would give -1.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - WallClock::floor_div(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous one and a leap
  // day falls at its very end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get a floor: -1 becomes
  // -400 / 400 = -1, which keeps yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. 1 April gives (153 * 1 + 2) / 5 = 31, the length of
  // March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 Gregorian years; 719468 is the days from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Ymd {
  std::int64_t y;
  unsigned m, d;
};

Ymd civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days so that 365 divides evenly. On the last day of an era, 146096 - 100 +
  // 4 - 1 = 145999 gives 399; without the final term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverse of the month formula above, with March as 0: doy 30 gives 152 / 153 = 0, doy 31 gives
  // 157 / 153 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}


constexpr std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",
                                                 "May",     "June",     "July",      "August",
                                                 "September", "October", "November", "December"};

} // namespace

CivilTime civil_at_offset(std::int64_t unix_secs, std::int64_t offset_secs) {
  const std::int64_t local = sat_add(unix_secs, offset_secs);
  const std::int64_t days = WallClock::floor_div(local, kDaySecs);
  // Floored like days, so times before 1970 work: -1 at offset 0 is day -1, second 86399, or
  // 1969-12-31 23:59:59.
  const std::int64_t sod = floor_mod(local, kDaySecs);
  const Ymd ymd = civil_from_days(days);
  CivilTime c;
  c.year = static_cast<int>(ymd.y);
  c.month = static_cast<int>(ymd.m);
  c.day = static_cast<int>(ymd.d);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  c.weekday = static_cast<int>(floor_mod(days + 4, 7)); // 1970-01-01 was a Thursday
  c.yearday = static_cast<int>(days - days_from_civil(ymd.y, 1, 1));
  return c;
}

std::int64_t unix_from_civil(int year, int month, int day, int hour, int minute, int second,
                             std::int64_t offset_secs) {
  // month must be 1..12. The time parts are simply added, so hour 24 means the next midnight.
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t local = days * kDaySecs + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  return sat_sub(local, offset_secs);
}

std::int64_t vn_day_start(std::int64_t unix_secs) {
  // The shift makes local midnight a multiple of a day, and is undone afterwards: 0 is 07:00 local
  // on day 0, so the result is -25200.
  const std::int64_t days = WallClock::floor_div(sat_add(unix_secs, kVnOffsetSecs), kDaySecs);
  return sat_sub(sat_mul(days, kDaySecs), kVnOffsetSecs);
}

std::string format_time(std::int64_t unix_secs, std::string_view fmt, std::int64_t offset_secs) {
  const CivilTime c = civil_at_offset(unix_secs, offset_secs);
  const std::int64_t year = c.year;
  auto out = fmt::memory_buffer();
  auto put = [&out]<class... A>(fmt::format_string<A...> f, A&&... args) {
    fmt::format_to(std::back_inserter(out), f, std::forward<A>(args)...);
  };
  auto put_year = [&] {
    // Years outside four digits carry a sign, as in +12345.
    if (year >= 0 && year <= 9999) put("{:04}", year);
    else put("{:+}", year);
  };
  auto put_offset = [&](bool colon) {
    // Works on the magnitude so the sign is printed once: -19800 gives -0530. Odd seconds of the
    // offset are dropped.
    const std::int64_t a = offset_secs < 0 ? -offset_secs : offset_secs;
    put("{}{:02}{}{:02}", offset_secs < 0 ? '-' : '+', a / 3600, colon ? ":" : "", a / 60 % 60);
  };
  const int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;

  for (std::size_t i = 0; i < fmt.size(); ++i) {
    const char ch = fmt[i];
    // A lone % at the end has no conversion letter and is copied, which also keeps the ++i below
    // in bounds.
    if (ch != '%' || i + 1 == fmt.size()) {
      out.push_back(ch);
      continue;
    }
    const char spec = fmt[++i];
    switch (spec) {
      case 'Y': put_year(); break;
      case 'y': put("{:02}", floor_mod(year, 100)); break;
      case 'm': put("{:02}", c.month); break;
      case 'd': put("{:02}", c.day); break;
      case 'e': put("{:2}", c.day); break;
      case 'H': put("{:02}", c.hour); break;
      case 'I': put("{:02}", hour12); break;
      case 'M': put("{:02}", c.minute); break;
      case 'S': put("{:02}", c.second); break;
      case 'j': put("{:03}", c.yearday + 1); break;
      case 'A': put("{}", kDays[c.weekday]); break;
      // The precision cuts the name to its first three letters.
      case 'a': put("{:.3}", kDays[c.weekday]); break;
      case 'B': put("{}", kMonths[c.month - 1]); break;
      case 'b':
      case 'h': put("{:.3}", kMonths[c.month - 1]); break;
      case 'p': put("{}", c.hour < 12 ? "AM" : "PM"); break;
      case 'F': put_year(); put("-{:02}-{:02}", c.month, c.day); break;
      case 'T': put("{:02}:{:02}:{:02}", c.hour, c.minute, c.second); break;
      case 'R': put("{:02}:{:02}", c.hour, c.minute); break;
      case 'D': put("{:02}/{:02}/{:02}", c.month, c.day, floor_mod(year, 100)); break;
      case 'z': put_offset(false); break;
      case 'Z': put_offset(true); break;
      case 'u': put("{}", c.weekday == 0 ? 7 : c.weekday); break;
      case 'w': put("{}", c.weekday); break;
      // The original time, without the offset.
      case 's': put("{}", unix_secs); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '%': out.push_back('%'); break;
      default:
        out.push_back('%');
        out.push_back(spec);
        break;
    }
  }
  return fmt::to_string(out);
}

} // namespace runtime
