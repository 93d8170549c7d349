// Campaign settings (stored texts, limits, save and read back) and the
// request greeting with its preview and page parameters.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "records/settings.hpp"
#include "runtime/text.hpp"

namespace {

using frtest::Env;

TEST(Settings, FreshAccountReadsTheDefaults) {
  Env env;
  const auto s = friends::friend_settings(*env.state, "a1");
  // Comparing with default_settings() alone would still pass after a change of the defaults, so
  // the literal values below pin them.
  EXPECT_EQ(s, friends::default_settings());
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.auto_recall);
  EXPECT_EQ(s.per_day, 20);
  EXPECT_EQ(s.gap_secs, 90);
  EXPECT_EQ(s.recall_days, 7);
  EXPECT_EQ(s.phone_message, friends::default_phone_message());
}

// One stored text and the settings it must produce. The numbers and the flag not named by `field`
// are expected at their defaults (20, 90, 7, false), so each case also shows that a bad value does
// not spill over.
struct StoredCase {
  std::string field;
  std::string stored;
  std::int64_t per_day, gap_secs, recall_days;
  bool enabled;
};

class StoredValue : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredValue, ParsesStrictlyAndClamps) {
  const auto& c = GetParam();
  Env env;
  env.setting("a1", c.field, c.stored);
  const auto s = friends::friend_settings(*env.state, "a1");
  EXPECT_EQ(s.per_day, c.per_day);
  EXPECT_EQ(s.gap_secs, c.gap_secs);
  EXPECT_EQ(s.recall_days, c.recall_days);
  EXPECT_EQ(s.enabled, c.enabled);
}

// Numbers out of range are pulled to the nearest limit: 0 becomes 1, 500 becomes 200, a gap of 5
// becomes 20. Text that is not a plain number falls back to the default instead: "abc", an empty
// text, " 30" with its leading blank, and a number too big for 64 bits all give 20. The smallest
// 64-bit value still parses and is clamped to 1. Only "1" turns the flag on.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredValue,
    ::testing::Values(StoredCase{"per_day", "0", 1, 90, 7, false}, StoredCase{"per_day", "500", 200, 90, 7, false},
                      StoredCase{"per_day", "+30", 30, 90, 7, false}, StoredCase{"per_day", "-5", 1, 90, 7, false},
                      StoredCase{"per_day", "abc", 20, 90, 7, false}, StoredCase{"per_day", "", 20, 90, 7, false},
                      StoredCase{"per_day", " 30", 20, 90, 7, false},
                      StoredCase{"per_day", "99999999999999999999", 20, 90, 7, false},
                      StoredCase{"per_day", "-9223372036854775808", 1, 90, 7, false},
                      StoredCase{"gap_secs", "5", 20, 20, 7, false},
                      StoredCase{"recall_days", "-3", 20, 90, 0, false},
                      StoredCase{"enabled", "1", 20, 90, 7, true}, StoredCase{"enabled", "true", 20, 90, 7, false},
                      StoredCase{"enabled", "yes", 20, 90, 7, false}));

TEST(Settings, StoredMessagesKeepTheirBlanksAndBlankOnesFallBack) {
  Env env;
  env.setting("a1", "message", "  Chào {name}  ");
  // The last character is the ideographic space, so the blank test has to know more than ASCII
  // whitespace.
  env.setting("a1", "phone_message", " \t\u3000");
  const auto s = friends::friend_settings(*env.state, "a1");
  // Reading does not trim; that happens on saving, as the next test shows.
  EXPECT_EQ(s.message, "  Chào {name}  ");
  EXPECT_EQ(s.phone_message, friends::default_phone_message());
}

TEST(Settings, SaveClampsTrimsEmitsAndAnswersWhatReadsBack) {
  Env env;
  friends::Settings in;
  in.enabled = true;
  // Each number lies outside its range, so the answer must show the limits: 0 becomes 1, a gap of
  // 10 becomes 20 and 400 days become 365.
  in.per_day = 0;
  in.gap_secs = 10;
  in.recall_days = 400;
  // A blank text is stored as an empty string and not as the default text. The default is filled
  // in on reading, so such an account follows the default if it changes.
  in.message = "   ";
  in.phone_message = "  Chào {name}\n";
  auto out = friends::friend_save_settings(*env.state, "a1", in);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->per_day, 1);
  EXPECT_EQ(out->gap_secs, 20);
  EXPECT_EQ(out->recall_days, 365);
  EXPECT_EQ(out->message, std::string(records::kFriendMessageDefault));
  EXPECT_EQ(out->phone_message, "Chào {name}");
  // The answer must be what a later read gives, not an echo of the input.
  EXPECT_EQ(*out, friends::friend_settings(*env.state, "a1"));
  // Looks at the raw keys, since a round trip alone would not notice a renamed key. Flags must be
  // written as "1" or "0", the form that the strict reading above accepts.
  env.state->with_db([&](db::Connection& c) {
    EXPECT_EQ(db::kv_get(c, "fr_per_day:a1").value(), std::optional<std::string>("1"));
    EXPECT_EQ(db::kv_get(c, "fr_gap_secs:a1").value(), std::optional<std::string>("20"));
    EXPECT_EQ(db::kv_get(c, "fr_recall_days:a1").value(), std::optional<std::string>("365"));
    EXPECT_EQ(db::kv_get(c, "fr_enabled:a1").value(), std::optional<std::string>("1"));
    EXPECT_EQ(db::kv_get(c, "fr_auto_recall:a1").value(), std::optional<std::string>("0"));
    EXPECT_EQ(db::kv_get(c, "fr_message:a1").value(), std::optional<std::string>(""));
  });
  EXPECT_EQ(env.shell.events().count("friends-changed"), 1u);
}

TEST(Settings, ArgumentWithoutPhoneMessageTakesTheDefault) {
  auto r = records::read_friend_settings(runtime::json::parse(
      R"({"enabled":true,"autoRecall":false,"perDay":5,"gapSecs":60,"recallDays":3,"message":"m"})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->phone_message, friends::default_phone_message());
}

// ---- greeting

struct RenderCase {
  // Template, sender and group vary by case; the recipient is "Lan" throughout.
  std::string tpl;
  std::string me;
  std::string group;
  std::string want;
};

class Render : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Render, Table) {
  const auto& c = GetParam();
  support::ScriptedRandom rng;
  EXPECT_EQ(friends::render_request_message(c.tpl, "Lan", c.me, c.group, rng), c.want) << c.tpl;
}

// Placeholders match exactly, so {Me} and { me } stay as typed. Runs of blanks, tabs and line
// breaks become one blank and the ends are trimmed, which also removes the blank before an empty
// {group}. The limit is 150 characters: 150 pass unchanged, while 151 are cut to 149 plus the
// ellipsis, again 150.
INSTANTIATE_TEST_SUITE_P(
    Table, Render,
    ::testing::Values(
        RenderCase{"{me} và {me} ở {group}, {group}", "Tôi", "N", "Tôi và Tôi ở N, N"},
        RenderCase{"Chào {name} từ {group}", "Tôi", "", "Chào Lan từ"},
        RenderCase{"{Me} { me } {GROUP}", "Tôi", "N", "{Me} { me } {GROUP}"},
        RenderCase{"  Dòng một\n\nDòng\thai  \r\n dòng ba  ", "x", "y", "Dòng một Dòng hai dòng ba"},
        RenderCase{std::string(150, 'a'), "x", "y", std::string(150, 'a')},
        RenderCase{std::string(151, 'a'), "x", "y", std::string(149, 'a') + "\u2026"},
        // characters, not bytes
        RenderCase{[] { std::string s; for (int i = 0; i < 151; ++i) s += "ệ"; return s; }(), "x", "y",
                   [] { std::string s; for (int i = 0; i < 149; ++i) s += "ệ"; return s + "\u2026"; }()}));

TEST(Preview, SenderIsTheZaloNameElseTôiWhileASendUsesTheAccountName) {
  Env env;
  env.account("a1");
  env.account("a2", std::string("Cửa Hàng Hoa"));
  // An empty Zalo name is not the same as none: it is used as it stands, so the sender renders as
  // nothing, while a1 and an unknown account give "Tôi".
  env.account("a3", std::string(""));
  EXPECT_EQ(friends::friend_preview_message(*env.state, "a1", "{me}|{name}|{group}"), "Tôi|Nguyễn Văn A|Tên nhóm");
  EXPECT_EQ(friends::friend_preview_message(*env.state, "a2", "{me}"), "Cửa Hàng Hoa");
  EXPECT_EQ(friends::friend_preview_message(*env.state, "a3", "[{me}]"), "[]");
  EXPECT_EQ(friends::friend_preview_message(*env.state, "missing", "{me}"), "Tôi");
}

TEST(PageParams, MemberAndPhoneRows) {
  auto r = Env::make("r1");
  // The phone key is sent as null for a member row rather than left out.
  EXPECT_EQ(friends::bridge_target_params(r),
            runtime::json::parse(
                R"({"groupQuery":"Nhóm Bán Hàng","groupId":"g123456789","name":"Người r1","uid":"ur1","phone":null})"));
  // Starts from an empty record, so the group fields reach the page as empty strings and not as
  // null.
  records::FriendRequest p;
  p.uid = "p:0912345678";
  p.name = "0912345678";
  p.phone = "0912345678";
  EXPECT_EQ(friends::bridge_target_params(p),
            runtime::json::parse(
                R"({"groupQuery":"","groupId":"","name":"0912345678","uid":"p:0912345678","phone":"0912345678"})"));
}

} // namespace
