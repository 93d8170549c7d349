/*
 * Turns the application, account and friend-request settings into JSON objects and reads them
 * back. Each writer builds its object key by key from the struct's members. Each reader hands
 * jr::read_record a static table that ties a JSON key to a member and to the function reading its
 * type. The keys are spelled out separately for both directions, so a renamed key or a new member
 * needs the same edit in writer and reader.
 */
#include "records/settings.hpp"

namespace records {

using runtime::ojson;
namespace jr = runtime::jr;

ojson to_json(const AppSettings& r) {
  ojson o = ojson::object();
  o["notifications"] = r.notifications;
  o["preventSleep"] = r.prevent_sleep;
  o["closeToTray"] = r.close_to_tray;
  o["autostart"] = r.autostart;
  return o;
}

// Values go out as held, with no range check: a dailyCap of 0 is written as 0, and an empty
// hiddenPin as an empty string.
ojson to_json(const AccountSettings& r) {
  ojson o = ojson::object();
  o["schedulerPaused"] = r.scheduler_paused;
  o["quietEnabled"] = r.quiet_enabled;
  o["quietFrom"] = r.quiet_from;
  o["quietTo"] = r.quiet_to;
  o["dailyCap"] = r.daily_cap;
  o["phoneDailyCap"] = r.phone_daily_cap;
  o["hiddenPin"] = r.hidden_pin;
  o["autoReplyEnabled"] = r.auto_reply_enabled;
  o["fbUserAgent"] = r.fb_user_agent;
  o["fbDailyCap"] = r.fb_daily_cap;
  return o;
}

ojson to_json(const FriendSettings& r) {
  ojson o = ojson::object();
  o["enabled"] = r.enabled;
  o["autoRecall"] = r.auto_recall;
  o["perDay"] = r.per_day;
  o["gapSecs"] = r.gap_secs;
  o["recallDays"] = r.recall_days;
  o["message"] = r.message;
  o["phoneMessage"] = r.phone_message;
  return o;
}

runtime::Result<AppSettings> read_app_settings(const runtime::json& v) {
  using S = AppSettings;
  // Built on the first call and shared by later ones; C++ makes this initialisation thread-safe.
  // The entries keep the order of the struct's members.
  static const jr::Fields<S> fields{
      jr::field<S>("notifications", &S::notifications, jr::read_bool),
      jr::field<S>("preventSleep", &S::prevent_sleep, jr::read_bool),
      jr::field<S>("closeToTray", &S::close_to_tray, jr::read_bool),
      jr::field<S>("autostart", &S::autostart, jr::read_bool),
  };
  return jr::read_record(v, "AppSettings", fields);
}

runtime::Result<AccountSettings> read_account_settings(const runtime::json& v) {
  using S = AccountSettings;
  // The field_or entries carry fallbacks that repeat the member defaults of AccountSettings (20,
  // "desktop" and 50), so change both places together.
  static const jr::Fields<S> fields{
      jr::field<S>("schedulerPaused", &S::scheduler_paused, jr::read_bool),
      jr::field<S>("quietEnabled", &S::quiet_enabled, jr::read_bool),
      jr::field<S>("quietFrom", &S::quiet_from, jr::read_string),
      jr::field<S>("quietTo", &S::quiet_to, jr::read_string),
      jr::field<S>("dailyCap", &S::daily_cap, jr::read_i64),
      jr::field_or<S>("phoneDailyCap", &S::phone_daily_cap, jr::read_i64, std::int64_t{20}),
      jr::field<S>("hiddenPin", &S::hidden_pin, jr::read_string),
      jr::field<S>("autoReplyEnabled", &S::auto_reply_enabled, jr::read_bool),
      jr::field_or<S>("fbUserAgent", &S::fb_user_agent, jr::read_string,
                      std::string(kFbUserAgentDesktop)),
      jr::field_or<S>("fbDailyCap", &S::fb_daily_cap, jr::read_i64, std::int64_t{50}),
  };
  return jr::read_record(v, "AccountSettings", fields);
}

runtime::Result<FriendSettings> read_friend_settings(const runtime::json& v) {
  using S = FriendSettings;
  static const jr::Fields<S> fields{
      jr::field<S>("enabled", &S::enabled, jr::read_bool),
      jr::field<S>("autoRecall", &S::auto_recall, jr::read_bool),
      jr::field<S>("perDay", &S::per_day, jr::read_i64),
      jr::field<S>("gapSecs", &S::gap_secs, jr::read_i64),
      jr::field<S>("recallDays", &S::recall_days, jr::read_i64),
      jr::field<S>("message", &S::message, jr::read_string),
      jr::field_or<S>("phoneMessage", &S::phone_message, jr::read_string,
                      std::string(kFriendPhoneMessageDefault)),
  };
  // The record name matches the one in FriendSettings::fields(), not the C++ type name.
  return jr::read_record(v, "Settings", fields);
}

} // namespace records
