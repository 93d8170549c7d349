#include "db/clock.hpp"

#include <atomic>

#include <fmt/format.h>

namespace db {

namespace {
std::atomic<const runtime::WallClock*> g_clock{nullptr};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The representable calendar: years -262143 to 262142.
constexpr std::int64_t kMinDay = days_from_civil(-262143, 1, 1);
constexpr std::int64_t kMaxDay = days_from_civil(262142, 12, 31);
constexpr std::int64_t kDay = 86400;
} // namespace

void set_wall_clock(const runtime::WallClock* clock) { g_clock.store(clock); }

const runtime::WallClock& wall_clock() {
  if (auto* c = g_clock.load()) return *c;
  return runtime::real_wall_clock();
}

std::int64_t now_secs() { return wall_clock().now_secs(); }

std::int64_t today_start() { return runtime::vn_day_start(now_secs()); }

std::string LocalTime::format(std::string_view fmt) const {
  return runtime::format_time(unix_secs, fmt, runtime::kVnOffsetSecs);
}

LocalTime local_time(std::int64_t secs) {
  // Floor division keeps the second of the day in 0..86399 for negative times.
  std::int64_t days = runtime::WallClock::floor_div(secs, kDay);
  if (days < kMinDay || days > kMaxDay) secs = now_secs();
  return LocalTime{secs, runtime::vn_civil(secs)};
}

std::string db_err(std::string_view e) { return fmt::format("db: {}", e); }

} // namespace db
