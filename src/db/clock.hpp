#pragma once
// Stored time (whole Unix seconds), the fixed UTC+7 day and the database
// error text of commands.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/time.hpp"

namespace db {

// The wall clock behind now_secs() and today_start(): the real clock unless
// one is installed (the test host and tests install a fake). Passing nullptr
// goes back to the real clock. Install it before other threads start.
void set_wall_clock(const runtime::WallClock* clock);
const runtime::WallClock& wall_clock();

// Current time, whole seconds (rounded down).
std::int64_t now_secs();

// 00:00:00 of the current UTC+7 day, as stored-time seconds.
std::int64_t today_start();

// A date and time at +07:00, for display.
struct LocalTime {
  std::int64_t unix_secs = 0;  // the instant shown
  runtime::CivilTime civil;    // its fields at +07:00
  // strftime-style text at +07:00 (e.g. "%H:%M %d/%m").
  std::string format(std::string_view fmt) const;
};

// The local date-time at +07:00 of `secs`; outside the range of representable
// calendar dates, the current time instead.
LocalTime local_time(std::int64_t secs);

// "db: {e}".
std::string db_err(std::string_view e);

} // namespace db
