// Settings records: JSON form, object and positional readers, defaults.
#include <gtest/gtest.h>

#include "records/settings.hpp"

namespace {

using namespace records;

// Bad test input is reported here, then replaced by a null value so the caller can go on;
// ASSERT_TRUE cannot be used in a function that returns a value.
runtime::json parse(std::string_view text) {
  auto j = runtime::parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(runtime::json());
}

// Reads text with reader; expects either the error text or the record.
template <class T, class R>
void expect_read(R reader, std::string_view text, const std::variant<T, std::string>& want) {
  auto got = reader(parse(text));
  if (std::holds_alternative<std::string>(want)) {
    // The ASSERT leaves only this helper, so error() is not read from a success while the
    // remaining table cases still run.
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), std::get<std::string>(want)) << text;
  } else {
    // The message after the condition is evaluated only on failure, when got does hold an error.
    ASSERT_TRUE(got.has_value()) << text << " -> " << got.error();
    EXPECT_EQ(*got, std::get<T>(want)) << text;
  }
}

TEST(SettingsJson, WritersEmitEveryKeyInOrder) {
  EXPECT_EQ(runtime::dump(to_json(AppSettings{true, false, true, false})),
            R"({"notifications":true,"preventSleep":false,"closeToTray":true,"autostart":false})");
  AccountSettings a;
  // A negative cap passes through unchanged; the other values in the expected text are the
  // record's member defaults.
  a.daily_cap = -5;
  EXPECT_EQ(runtime::dump(to_json(a)),
            R"({"schedulerPaused":false,"quietEnabled":false,"quietFrom":"22:00","quietTo":"07:00",)"
            R"("dailyCap":-5,"phoneDailyCap":20,"hiddenPin":"","autoReplyEnabled":false,)"
            R"("fbUserAgent":"desktop","fbDailyCap":50})");
  EXPECT_EQ(runtime::dump(to_json(FriendSettings{})),
            R"({"enabled":false,"autoRecall":false,"perDay":20,"gapSecs":90,"recallDays":7,)"
            R"("message":"Xin chào {name}, mình là {me}. Mình biết bạn qua nhóm {group}. Kết bạn với mình nhé!",)"
            R"("phoneMessage":"Xin chào {name}, mình là {me}. Mình tìm thấy bạn qua số điện thoại. Kết bạn với mình nhé!"})");
}

TEST(SettingsJson, WriteThenReadGivesTheSameRecord) {
  AppSettings app{false, true, false, true};
  // to_sorted turns the writer's ordered value into the key-sorted kind the readers take, so
  // reading cannot depend on the written order.
  EXPECT_EQ(read_app_settings(runtime::to_sorted(to_json(app))).value(), app);
  // phoneDailyCap -1, fbUserAgent kaios and fbDailyCap 0 differ from their defaults 20, desktop
  // and 50. The reader fills these keys in when absent, so a key lost in writing would go
  // unnoticed if the values matched the defaults.
  AccountSettings acc{true, true, "21:30", "06:00", 7, -1, "1234", true, "kaios", 0};
  EXPECT_EQ(read_account_settings(runtime::to_sorted(to_json(acc))).value(), acc);
  FriendSettings fr{true, true, 0, 10000, 3, "m", "pm"};
  EXPECT_EQ(read_friend_settings(runtime::to_sorted(to_json(fr))).value(), fr);
}

TEST(SettingsJson, AppSettingsReader) {
  using V = std::variant<AppSettings, std::string>;
  struct Case {
    const char* text;
    V want;
  };
  // Objects ignore unknown keys and match names by exact case, so Autostart leaves autostart
  // missing. Types are strict: 1 is not true, and null is a wrong type rather than an absent key.
  // Arrays must have exactly four elements; too short and too long give different messages.
  const Case cases[] = {
      {R"({"notifications":true,"preventSleep":false,"closeToTray":true,"autostart":true,"extra":[1]})",
       AppSettings{true, false, true, true}},
      {"[true,false,true,true]", AppSettings{true, false, true, true}},
      {"{}", "missing field `notifications`"},
      {R"({"notifications":true,"preventSleep":false,"closeToTray":true})", "missing field `autostart`"},
      {R"({"notifications":true,"preventSleep":false,"closeToTray":true,"Autostart":true})",
       "missing field `autostart`"},
      {R"({"notifications":null,"preventSleep":false,"closeToTray":true,"autostart":true})",
       "invalid type: unit value, expected a boolean"},
      {R"({"notifications":1,"preventSleep":false,"closeToTray":true,"autostart":true})",
       "invalid type: integer `1`, expected a boolean"},
      {"[true,false,true]", "invalid length 3, expected struct AppSettings with 4 elements"},
      {"[true,false,true,true,true]", "invalid length 5, expected fewer elements in array"},
      {"null", "invalid type: unit value, expected struct AppSettings"},
      {R"("x")", R"(invalid type: string "x", expected struct AppSettings)"},
      // a repeated key counts once, with its last value
      {R"({"notifications":1,"notifications":false,"preventSleep":false,"closeToTray":true,"autostart":true})",
       AppSettings{false, false, true, true}},
  };
  for (const auto& c : cases) expect_read<AppSettings>(read_app_settings, c.text, c.want);
}

TEST(SettingsJson, AccountSettingsReader) {
  using V = std::variant<AccountSettings, std::string>;
  AccountSettings base{false, true, "22:00", "07:00", 10, 20, "", true, "desktop", 50};
  AccountSettings neg = base;
  neg.daily_cap = -5;
  AccountSettings custom = base;
  custom.phone_daily_cap = 3;
  // The reader checks only that this is a string, so unknown names are kept.
  custom.fb_user_agent = "anything";
  custom.fb_daily_cap = 9;
  // Holds the required keys except dailyCap, so each case can append its own dailyCap and close
  // the object.
  const std::string req =
      R"("schedulerPaused":false,"quietEnabled":true,"quietFrom":"22:00","quietTo":"07:00",)"
      R"("hiddenPin":"","autoReplyEnabled":true)";
  struct Case {
    std::string text;
    V want;
  };
  // Whole numbers written as 20.0 or 2e1 are still floating point and refused, and
  // 9223372036854775808 is one above the i64 maximum. An optional key may be left out but not set
  // to null. In positional form the length in the error is the index of the first missing required
  // element. With five elements, index 5 (phoneDailyCap) takes its default and index 6 (hiddenPin)
  // fails, hence length 6; six elements stop at the same place. The last two may be left out, so
  // eight are enough.
  const Case cases[] = {
      {"{" + req + R"(,"dailyCap":10})", base},
      {"{" + req + R"(,"dailyCap":-5})", neg},
      {"{" + req + R"(,"dailyCap":10,"phoneDailyCap":3,"fbUserAgent":"anything","fbDailyCap":9})", custom},
      {"{" + req + R"(,"dailyCap":10,"phoneDailyCap":null})", "invalid type: unit value, expected i64"},
      {"{" + req + R"(,"dailyCap":20.0})", "invalid type: floating point `20.0`, expected i64"},
      {"{" + req + R"(,"dailyCap":2e1})", "invalid type: floating point `20.0`, expected i64"},
      {"{" + req + R"(,"dailyCap":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"{}", "missing field `schedulerPaused`"},
      {R"({"schedulerPaused":false,"quietEnabled":true,"quietFrom":"22:00","quietTo":"07:00","dailyCap":1,"autoReplyEnabled":true})",
       "missing field `hiddenPin`"},
      // the smallest key is reported first, a wrong type before any missing key
      {R"({"autoReplyEnabled":1,"quietFrom":2})", "invalid type: integer `1`, expected a boolean"},
      {R"({"quietFrom":2})", "invalid type: integer `2`, expected a string"},
      // positional
      {R"([false,true,"22:00","07:00",10,20,"",true,"desktop",50])", base},
      {R"([false,true,"22:00","07:00",10,20,"",true])", base},
      {R"([false,true,"22:00","07:00",10,20,"",true,"desktop"])", base},
      {R"([false,true,"22:00","07:00",10,20,"",true,"desktop",50,1])",
       "invalid length 11, expected fewer elements in array"},
      {R"([false,true,"22:00","07:00",10,20,""])",
       "invalid length 7, expected struct AccountSettings with 10 elements"},
      {R"([false,true,"22:00","07:00",10,20])",
       "invalid length 6, expected struct AccountSettings with 10 elements"},
      {R"([false,true,"22:00","07:00",10])",
       "invalid length 6, expected struct AccountSettings with 10 elements"},
      {R"([false,true,"22:00"])", "invalid length 3, expected struct AccountSettings with 10 elements"},
      {"[]", "invalid length 0, expected struct AccountSettings with 10 elements"},
      {"5", "invalid type: integer `5`, expected struct AccountSettings"},
  };
  for (const auto& c : cases) expect_read<AccountSettings>(read_account_settings, c.text, c.want);
}

TEST(SettingsJson, FriendSettingsReader) {
  using V = std::variant<FriendSettings, std::string>;
  // perDay 0 and gapSecs 10000 are accepted as they are. phoneMessage falls back to the constant
  // when the input leaves it out.
  FriendSettings def{true, false, 0, 10000, 7, "m", std::string(kFriendPhoneMessageDefault)};
  FriendSettings full = def;
  full.phone_message = "p";
  struct Case {
    const char* text;
    V want;
  };
  // message is required although FriendSettings{} has a text for it, so five elements fail and six
  // pass. The errors call the type Settings, which is part of the expected text.
  const Case cases[] = {
      {R"({"enabled":true,"autoRecall":false,"perDay":0,"gapSecs":10000,"recallDays":7,"message":"m"})", def},
      {R"({"enabled":true,"autoRecall":false,"perDay":0,"gapSecs":10000,"recallDays":7,"message":"m","phoneMessage":"p"})",
       full},
      {"{}", "missing field `enabled`"},
      {R"([true,false,0,10000,7,"m"])", def},
      {R"([true,false,0,10000,7,"m","p"])", full},
      {R"([true,false,0,10000,7])", "invalid length 5, expected struct Settings with 7 elements"},
      {R"([true,false,0,10000,7,"m","p",1])", "invalid length 8, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct Settings"},
  };
  for (const auto& c : cases) expect_read<FriendSettings>(read_friend_settings, c.text, c.want);
}

} // namespace
