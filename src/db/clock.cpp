/*
 * Supplies the current time to the database code and turns seconds into Vietnam local time. Time
 * is read through wall_clock, so a clock installed with set_wall_clock also moves today_start and
 * the fallback in local_time.
 */
#include "db/clock.hpp"

#include <atomic>

#include <fmt/format.h>

namespace db {

namespace {
// Not owned: an installed clock must outlive its use, and storing null brings back the real one.
std::atomic<const runtime::WallClock*> g_clock{nullptr};

constexpr std::int64_t kDay = 86400;

// The representable calendar: years -262143 to 262142, as day numbers.
std::int64_t min_day() {
  static const std::int64_t d = runtime::WallClock::floor_div(runtime::unix_from_civil(-262143, 1, 1, 0, 0, 0, 0), kDay);
  return d;
}
std::int64_t max_day() {
  static const std::int64_t d = runtime::WallClock::floor_div(runtime::unix_from_civil(262142, 12, 31, 0, 0, 0, 0), kDay);
  return d;
}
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
  // A time outside the calendar is replaced by the current one, so the returned unix_secs can
  // differ from the argument.
  if (days < min_day() || days > max_day()) secs = now_secs();
  return LocalTime{secs, runtime::vn_civil(secs)};
}

std::string db_err(std::string_view e) { return fmt::format("db: {}", e); }

} // namespace db
