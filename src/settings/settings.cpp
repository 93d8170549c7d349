/*
 * Turns the text values of a key-value table into typed application flags and account settings,
 * and back. Reads are lenient: a key that is missing or cannot be read leaves the default in
 * place, so loading always yields a complete record. Saving is strict: account settings are
 * validated before the first write, and a database error is returned to the caller. Both save
 * commands write under the database lock, emit their event after releasing it, and answer with
 * settings read back rather than with the input.
 */
#include "settings/settings.hpp"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/kv.hpp"
#include "runtime/log.hpp"
#include "runtime/text.hpp"

namespace settings {

namespace {

// The accepted values of fb_user_agent: loading replaces any other stored value with "desktop",
// while validate refuses to save one.
constexpr std::array<std::string_view, 4> kUserAgents = {"desktop", "android4", "kaios", "iphone"};

constexpr std::string_view kNotifications = "app:notifications";
constexpr std::string_view kPreventSleep = "app:prevent_sleep";
constexpr std::string_view kCloseToTray = "app:close_to_tray";

// Digits only, as an unsigned 64-bit number; none when empty or on overflow.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char ch : s)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Only digits get this far, so the failure left to catch is overflow, from 18446744073709551616
  // upwards.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Unsigned decimal: an optional "+", then digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return parse_digits(s);
}

} // namespace

// Signed 64-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign is already removed, so a lone "-" leaves an empty text and "+-5" leaves "-5";
  // parse_digits refuses both.
  auto mag = parse_digits(s);
  if (!mag) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive: 9223372036854775808 is valid after
    // a minus. It is returned as the minimum directly, because no positive int64 of that size
    // exists to negate.
    if (*mag > max + 1) return std::nullopt;
    return *mag == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*mag);
  }
  if (*mag > max) return std::nullopt;
  return static_cast<std::int64_t>(*mag);
}

namespace {

// A stored integer setting: trimmed, parsed; a parse failure gives the
// default and a negative value becomes 0.
std::int64_t stored_int(const std::string& text, std::int64_t def) {
  auto v = parse_signed(runtime::text::trim(text));
  if (!v) return def;
  // For the two message caps, 0 means unlimited in send_status, so a stored "-5" reads as no cap.
  return *v < 0 ? 0 : *v;
}

// A read error counts as a missing key.
std::optional<std::string> read_key(db::Connection& c, std::string_view key) {
  auto r = db::kv_get(c, key);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The default applies only when no value could be read. A stored value counts as true only if it
// is exactly "1", so "true" or " 1" reads as false.
bool stored_flag(db::Connection& c, std::string_view key, bool def) {
  auto v = read_key(c, key);
  if (!v) return def;
  return *v == "1";
}

std::string_view flag_text(bool b) { return b ? "1" : "0"; }

bool is_user_agent(std::string_view s) {
  for (auto k : kUserAgents)
    if (s == k) return true;
  return false;
}

// The four flags: the stored three, then start at login as the facility
// reports it (false on an error). Takes the lock only for the reads.
AppSettings current_app_settings(Db& db, shell::App& app) {
  // The lock is released before the shell is asked, since that call may need a hop to the main
  // thread and would keep other database users waiting.
  AppSettings s = db.with([](db::Connection& c) { return load_app_flags(c); });
  auto on = app.autostart_enabled();
  s.autostart = on.value_or(false);
  return s;
}

} // namespace

std::optional<std::int64_t> parse_hhmm(std::string_view text) {
  const std::string t = runtime::text::trim(text);
  // The split is at the first colon, so in "12:30:00" the minute part is "30:00" and fails the
  // digit check. Blanks are trimmed only around the whole text: "7: 5" is refused.
  const auto colon = t.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto hour = parse_unsigned(std::string_view(t).substr(0, colon));
  auto minute = parse_unsigned(std::string_view(t).substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return static_cast<std::int64_t>(*hour * 60 + *minute);
}

db::Result<void> kv_set(db::Connection& c, std::string_view account_id, std::string_view key,
                        std::string_view value) {
  // load_account_settings builds its keys with the same format; the two must change together, or
  // saved values are no longer found.
  return db::kv_put(c, fmt::format("{}:{}", key, account_id), value);
}

AppSettings load_app_flags(db::Connection& c) {
  AppSettings s;
  s.notifications = stored_flag(c, kNotifications, true);
  s.prevent_sleep = stored_flag(c, kPreventSleep, true);
  s.close_to_tray = stored_flag(c, kCloseToTray, true);
  s.autostart = false;
  return s;
}

AccountSettings default_account_settings() { return AccountSettings{}; }

AccountSettings load_account_settings(db::Connection& c, std::string_view account_id) {
  AccountSettings s = default_account_settings();
  // This must come before the stored keys are applied, so that a Facebook account with
  // quiet_enabled stored as "0" still ends up with it off. If the account lookup fails, the
  // general default stays.
  if (auto acc = db::get_account(c, account_id); acc && *acc && (*acc)->kind == "facebook")
    s.quiet_enabled = true;

  auto get = [&](std::string_view key) { return read_key(c, fmt::format("{}:{}", key, account_id)); };
  auto flag = [&](std::string_view key, bool& field) {
    if (auto v = get(key)) field = *v == "1";
  };
  auto text = [&](std::string_view key, std::string& field) {
    // A stored empty text also replaces the default; only a missing or unreadable key keeps it.
    if (auto v = get(key)) field = std::move(*v);
  };
  auto number = [&](std::string_view key, std::int64_t& field) {
    // The field still holds its default here and serves as the fallback: "abc" leaves it
    // unchanged, " 12 " gives 12.
    if (auto v = get(key)) field = stored_int(*v, field);
  };

  flag("scheduler_paused", s.scheduler_paused);
  flag("quiet_enabled", s.quiet_enabled);
  text("quiet_from", s.quiet_from);
  text("quiet_to", s.quiet_to);
  number("daily_cap", s.daily_cap);
  number("phone_daily_cap", s.phone_daily_cap);
  text("hidden_pin", s.hidden_pin);
  flag("auto_reply_enabled", s.auto_reply_enabled);
  if (auto v = get("fb_user_agent")) s.fb_user_agent = is_user_agent(*v) ? *v : std::string("desktop");
  number("fb_daily_cap", s.fb_daily_cap);
  return s;
}

db::Result<void> store_account_settings(db::Connection& c, std::string_view account_id,
                                        const AccountSettings& s) {
  // The table below holds string views, so the number texts need named strings that outlive the
  // loop; views of temporaries would dangle.
  const std::string daily = std::to_string(s.daily_cap);
  const std::string phone = std::to_string(s.phone_daily_cap);
  const std::string fb = std::to_string(s.fb_daily_cap);
  const std::pair<std::string_view, std::string_view> writes[] = {
      {"scheduler_paused", flag_text(s.scheduler_paused)},
      {"quiet_enabled", flag_text(s.quiet_enabled)},
      {"quiet_from", s.quiet_from},
      {"quiet_to", s.quiet_to},
      {"daily_cap", daily},
      {"phone_daily_cap", phone},
      {"hidden_pin", s.hidden_pin},
      {"auto_reply_enabled", flag_text(s.auto_reply_enabled)},
      {"fb_user_agent", s.fb_user_agent},
      {"fb_daily_cap", fb},
  };
  for (const auto& [key, value] : writes)
    if (auto r = settings::kv_set(c, account_id, key, value); !r) return r;
  return {};
}

std::optional<std::string> hidden_pin(db::Connection& c, std::string_view account_id) {
  // Going through the loader means a PIN that cannot be read is reported like one that was never
  // set.
  AccountSettings s = load_account_settings(c, account_id);
  if (runtime::text::trim(s.hidden_pin).empty()) return std::nullopt;
  return std::move(s.hidden_pin);
}

std::optional<std::string> validate(const AccountSettings& s) {
  // The bounds are checked only while quiet hours are on, as quiet_now ignores them otherwise.
  // Equality is tested in minutes, so "7:00" and "07:00" count as the same time.
  if (s.quiet_enabled) {
    auto from = parse_hhmm(s.quiet_from);
    auto to = parse_hhmm(s.quiet_to);
    if (!from || !to) return "Giờ im lặng không hợp lệ (dạng HH:MM)";
    if (*from == *to) return "Giờ bắt đầu và kết thúc khung giờ im lặng phải khác nhau";
  }
  if (s.daily_cap < 0 || s.phone_daily_cap < 0 || s.fb_daily_cap < 0)
    return "Giới hạn mỗi ngày không được âm";
  // The PIN is refused rather than silently trimmed. An empty one passes, but one made only of
  // blanks does not.
  if (runtime::text::trim(s.hidden_pin) != s.hidden_pin)
    return "Mã ẩn không được có khoảng trắng đầu/cuối";
  if (!is_user_agent(s.fb_user_agent)) return "Giao diện Facebook (User-Agent) không hợp lệ";
  return std::nullopt;
}

CommandResult app_settings(Db& db, shell::App& app) {
  return records::to_json(current_app_settings(db, app));
}

CommandResult save_app_settings(Db& db, shell::App& app, const AppSettings& s) {
  auto stored = db.with([&](db::Connection& c) -> db::Result<void> {
    const std::pair<std::string_view, bool> writes[] = {
        {kNotifications, s.notifications},
        {kPreventSleep, s.prevent_sleep},
        {kCloseToTray, s.close_to_tray},
    };
    for (const auto& [key, on] : writes)
      if (auto r = db::kv_put(c, key, flag_text(on)); !r) return r;
    return {};
  });
  if (!stored) return std::unexpected(db::db_err(stored.error()));

  // A failure here is only logged, because the flags are already stored. The returned settings ask
  // the shell again, so the caller sees the actual autostart state, not the requested one.
  if (auto r = app.set_autostart(s.autostart); !r)
    runtime::log::get("settings")->warn("autostart: {}", r.error());
  (void)app.emit("app-settings-changed", nullptr);
  return app_settings(db, app);
}

CommandResult account_settings(Db& db, std::string_view account_id) {
  return records::to_json(db.with([&](db::Connection& c) { return load_account_settings(c, account_id); }));
}

CommandResult save_account_settings(Db& db, shell::App& app, std::string_view account_id,
                                    const AccountSettings& s) {
  if (auto bad = validate(s)) return std::unexpected(std::move(*bad));
  auto saved = db.with([&](db::Connection& c) -> db::Result<AccountSettings> {
    if (auto r = store_account_settings(c, account_id, s); !r) return std::unexpected(std::move(r.error()));
    // Reading back under the same hold of the lock keeps other users of this connection from
    // changing the values in between. The caller gets them as a later load would see them.
    return load_account_settings(c, account_id);
  });
  if (!saved) return std::unexpected(db::db_err(saved.error()));
  (void)app.emit("settings-changed", runtime::json{{"accountId", std::string(account_id)}});
  return records::to_json(*saved);
}

} // namespace settings
