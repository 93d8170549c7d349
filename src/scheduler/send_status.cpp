/*
 * Combines an account's stored settings, the given time and the day's sent counts into one record
 * telling whether the account is paused, quiet or at a cap.
 */
#include "scheduler/send_status.hpp"

#include "db/jobs.hpp"
#include "runtime/time.hpp"
#include "settings/settings.hpp"

namespace scheduler {

bool quiet_now(const records::AccountSettings& s, std::int64_t now) {
  if (!s.quiet_enabled) return false;
  const auto from = settings::parse_hhmm(s.quiet_from);
  const auto to = settings::parse_hhmm(s.quiet_to);
  if (!from || !to || *from == *to) return false;
  const auto t = runtime::vn_civil(now);
  const std::int64_t m = std::int64_t{t.hour} * 60 + t.minute;
  const std::int64_t f = *from, e = *to;
  if (f < e) return f <= m && m < e;
  // From 22:00 to 06:00, f is 1320 and e is 360: 23:30 (1410) passes the first test, 05:59 (359)
  // the second, and 06:00 passes neither.
  return m >= f || m < e;
}

records::SendStatus send_status(db::Connection& c, std::string_view account_id, std::int64_t now) {
  const auto s = settings::load_account_settings(c, account_id);
  const std::int64_t since = runtime::vn_day_start(now);
  records::SendStatus out;
  out.account_id = std::string(account_id);
  out.paused = s.scheduler_paused;
  out.quiet_now = quiet_now(s, now);
  out.quiet_enabled = s.quiet_enabled;
  out.quiet_from = s.quiet_from;
  out.quiet_to = s.quiet_to;
  out.daily_cap = s.daily_cap;
  out.sent_today = db::count_sent_since(c, account_id, since).value_or(0);
  // A cap of 0 means no limit; with a cap of 50, the fiftieth message counted sets the flag.
  out.capped = out.daily_cap > 0 && out.sent_today >= out.daily_cap;
  out.phone_daily_cap = s.phone_daily_cap;
  out.phone_sent_today = db::count_phone_sent_since(c, account_id, since).value_or(0);
  out.phone_capped = out.phone_daily_cap > 0 && out.phone_sent_today >= out.phone_daily_cap;
  return out;
}

} // namespace scheduler
