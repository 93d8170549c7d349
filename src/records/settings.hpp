#pragma once
// Settings records: application flags, one account's automation settings and
// one account's friend-request campaign settings. Written to the UI with every
// key (never null) and read back from the UI in object or positional form.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/fields.hpp"
#include "runtime/json.hpp"

namespace records {

inline constexpr std::string_view kFbUserAgentDesktop = "desktop";

struct AppSettings {
  bool notifications = true;
  bool prevent_sleep = true;
  bool close_to_tray = true;
  bool autostart = false;

  bool operator==(const AppSettings&) const = default;

  static constexpr auto fields() {
    using S = AppSettings;
    return describe<S>("AppSettings",
        required("notifications", &S::notifications),
        required("preventSleep", &S::prevent_sleep),
        required("closeToTray", &S::close_to_tray),
        required("autostart", &S::autostart));
  }
};

// Member defaults are the stored defaults (a Facebook account's quiet-hours
// default is decided when loading).
struct AccountSettings {
  bool scheduler_paused = false;
  bool quiet_enabled = false;
  std::string quiet_from = "22:00";
  std::string quiet_to = "07:00";
  std::int64_t daily_cap = 0;
  std::int64_t phone_daily_cap = 20;
  std::string hidden_pin;
  bool auto_reply_enabled = false;
  std::string fb_user_agent{kFbUserAgentDesktop};
  std::int64_t fb_daily_cap = 50;

  bool operator==(const AccountSettings&) const = default;

  static constexpr auto fields() {
    using S = AccountSettings;
    return describe<S>("AccountSettings",
        required("schedulerPaused", &S::scheduler_paused),
        required("quietEnabled", &S::quiet_enabled),
        required("quietFrom", &S::quiet_from),
        required("quietTo", &S::quiet_to),
        required("dailyCap", &S::daily_cap),
        defaulted("phoneDailyCap", &S::phone_daily_cap),
        required("hiddenPin", &S::hidden_pin),
        required("autoReplyEnabled", &S::auto_reply_enabled),
        defaulted("fbUserAgent", &S::fb_user_agent),
        defaulted("fbDailyCap", &S::fb_daily_cap));
  }
};

inline constexpr std::string_view kFriendMessageDefault =
    "Xin chào {name}, mình là {me}. Mình biết bạn qua nhóm {group}. Kết bạn với mình nhé!";
inline constexpr std::string_view kFriendPhoneMessageDefault =
    "Xin chào {name}, mình là {me}. Mình tìm thấy bạn qua số điện thoại. Kết bạn với mình nhé!";

// The friend-request campaign settings (friends::Settings); member defaults
// are those of a fresh account.
struct FriendSettings {
  bool enabled = false;
  bool auto_recall = false;
  std::int64_t per_day = 20;
  std::int64_t gap_secs = 90;
  std::int64_t recall_days = 7;
  std::string message{kFriendMessageDefault};
  std::string phone_message{kFriendPhoneMessageDefault};

  bool operator==(const FriendSettings&) const = default;

  // Read as "struct Settings".
  static constexpr auto fields() {
    using S = FriendSettings;
    return describe<S>("Settings",
        required("enabled", &S::enabled),
        required("autoRecall", &S::auto_recall),
        required("perDay", &S::per_day),
        required("gapSecs", &S::gap_secs),
        required("recallDays", &S::recall_days),
        required("message", &S::message),
        defaulted("phoneMessage", &S::phone_message));
  }
};

// Written by the generic `to_json`; read by these (object or positional form).
inline runtime::Result<AppSettings> read_app_settings(const runtime::json& v) {
  return read_record<AppSettings>(v);
}
inline runtime::Result<AccountSettings> read_account_settings(const runtime::json& v) {
  return read_record<AccountSettings>(v);
}
inline runtime::Result<FriendSettings> read_friend_settings(const runtime::json& v) {
  return read_record<FriendSettings>(v);
}

} // namespace records

namespace friends {
using Settings = records::FriendSettings;
} // namespace friends
