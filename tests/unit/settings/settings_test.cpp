// The settings store on a real database file: read rules, defaults, saves,
// validation texts and the four commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>


#include "db/accounts.hpp"
#include "db/kv.hpp"
#include "db/open.hpp"
#include "runtime/log.hpp"
#include "settings/settings.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using settings::AccountSettings;
using settings::AppSettings;

// Each test gets its own database file in its own directory, so rows never carry over between
// tests. The helpers reach the connection only through db_->with, the same wrapper the commands
// receive.
class SettingsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random draws go into the name so that test processes running side by side do not open
    // each other's database.
    dir_ = fs::temp_directory_path() / ("quorvane-settings-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    auto c = db::open((dir_ / "quorvane.db").string());
    // A fatal failure here leaves SetUp before *c is read, and gtest then skips the test body.
    // TearDown still runs, with db_ null.
    ASSERT_TRUE(c.has_value()) << c.error();
    db_ = std::make_unique<settings::Db>(std::move(*c));
  }
  void TearDown() override {
    // The database goes first so that its file is no longer open when the directory is deleted;
    // some platforms refuse to remove an open file.
    db_.reset();
    // The error_code overload keeps a failed clean-up from throwing out of TearDown and failing a
    // test that passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The plain auto return type hands results back by value, so no reference into the connection
  // leaves the callback. It also allows callbacks that return nothing, as in break_kv.
  template <class F>
  auto with(F&& f) {
    return db_->with(std::forward<F>(f));
  }
  // Writes the raw text, past the settings code, so tests can store values that a save would
  // refuse. The ASSERT leaves only this helper: on failure the test is marked failed but its body
  // goes on.
  void put(std::string_view key, std::string_view value) {
    ASSERT_TRUE(with([&](db::Connection& c) { return db::kv_put(c, key, value); }).has_value());
  }
  // A failed read throws from .value() and fails the test, so it cannot pass for an absent value.
  std::optional<std::string> get(std::string_view key) {
    return with([&](db::Connection& c) { return db::kv_get(c, key); }).value();
  }
  // Only the kind matters to the settings under test, because it selects the defaults; name and
  // creation time are fillers.
  void add_account(const std::string& id, std::string_view kind) {
    records::Account a;
    a.id = id;
    a.name = id;
    a.kind = std::string(kind);
    a.created_at = 1;
    ASSERT_TRUE(with([&](db::Connection& c) { return db::insert_account(c, a); }).has_value());
  }
  // Skips the command layer. The loader returns plain settings with no error channel, so a failed
  // read can only show up as default values.
  AccountSettings load(std::string_view id) {
    return with([&](db::Connection& c) { return settings::load_account_settings(c, id); });
  }
  // Counts the rows of every account and of the app flags together, so 0 proves that nothing at
  // all was written. Account records do not count, as they are not kept in kv.
  std::int64_t kv_rows() {
    return with([](db::Connection& c) {
      db::Stmt s(c, "SELECT count(*) FROM kv");
      s.step();
      return s.i64(0);
    });
  }
  // Drops the table but leaves the connection open, so later reads and writes fail inside the
  // database with "no such table: kv".
  void break_kv() {
    with([](db::Connection& c) { db::exec_batch(c, "DROP TABLE kv"); });
  }

  fs::path dir_;
  std::unique_ptr<settings::Db> db_;
  support::FakeShell shell_;
};

// A test declares one before it runs the command, since lines logged earlier would not be
// captured.
struct LogCapture : support::LogCapture {
  LogCapture() : support::LogCapture("settings", 64) {}
};

// The result is minutes since midnight, hours * 60 + minutes: "7:5" gives 7 * 60 + 5 = 425.
TEST(ParseHhmm, Cases) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> minutes;
  };
  // White space around the whole text is dropped, including the no-break space U+00A0, but a blank
  // beside the colon is an error. Each half may have a leading plus and a single digit. Hours stop
  // at 23 and minutes at 59, there must be exactly two halves, and an hour too big for 64 bits is
  // refused, not wrapped.
  const Case cases[] = {
      {"7:5", 425},       {" 22:00 ", 1320},  {"00:00", 0},      {"23:59", 1439}, {"+7:+05", 425},
      {"\u00a022:00\t", 1320},
      {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"12:30:00", std::nullopt}, {"12h30", std::nullopt},
      {"", std::nullopt},      {":", std::nullopt},     {"12:", std::nullopt},      {"+:30", std::nullopt},
      {"-1:30", std::nullopt}, {"1 :30", std::nullopt}, {"1: 30", std::nullopt},
      {"99999999999999999999:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::parse_hhmm(c.text), c.minutes) << '"' << c.text << '"';
}

// validate returns the first error it meets, in the order quiet hours, caps, pin, user agent. The
// last rows break several fields at once to pin that order down.
TEST(Validate, ChecksInOrderWithTheirTexts) {
  struct Case {
    const char* what;
    // Applied to freshly built defaults, which are valid themselves, so a row fails only because
    // of what it sets.
    std::function<void(AccountSettings&)> change;
    std::optional<std::string> error;
  };
  const std::string bad_time = "Giờ im lặng không hợp lệ (dạng HH:MM)";
  const std::string same = "Giờ bắt đầu và kết thúc khung giờ im lặng phải khác nhau";
  // All three caps share this text, so the message does not say which of them was negative.
  const std::string negative = "Giới hạn mỗi ngày không được âm";
  const std::string pin = "Mã ẩn không được có khoảng trắng đầu/cuối";
  const std::string ua = "Giao diện Facebook (User-Agent) không hợp lệ";
  // The default quiet hours run from "22:00" to "07:00", so setting only quiet_to to "22:00" makes
  // both ends equal. The ends are compared as minutes, not as text: "7:0" and " 07:00" both parse
  // to 420. With quiet hours off, neither time is looked at.
  const Case cases[] = {
      {"defaults", [](auto&) {}, std::nullopt},
      {"quiet on, bad from", [](auto& s) { s.quiet_enabled = true; s.quiet_from = "22h"; }, bad_time},
      {"quiet on, bad to", [](auto& s) { s.quiet_enabled = true; s.quiet_to = "7:60"; }, bad_time},
      {"quiet on, same", [](auto& s) { s.quiet_enabled = true; s.quiet_to = "22:00"; }, same},
      {"quiet on, same minute written differently",
       [](auto& s) { s.quiet_enabled = true; s.quiet_from = "7:0"; s.quiet_to = " 07:00"; }, same},
      {"quiet off, junk times", [](auto& s) { s.quiet_from = "abc"; s.quiet_to = "abc"; }, std::nullopt},
      {"daily cap", [](auto& s) { s.daily_cap = -1; }, negative},
      {"phone cap", [](auto& s) { s.daily_cap = 0; s.phone_daily_cap = -1; }, negative},
      {"fb cap", [](auto& s) { s.fb_daily_cap = -1; }, negative},
      {"pin with leading blank", [](auto& s) { s.hidden_pin = " 1234"; }, pin},
      {"pin of spaces", [](auto& s) { s.hidden_pin = "   "; }, pin},
      {"empty pin", [](auto& s) { s.hidden_pin = ""; }, std::nullopt},
      {"user agent", [](auto& s) { s.fb_user_agent = "Desktop"; }, ua},
      {"every check fails: quiet first",
       [](auto& s) {
         s.quiet_enabled = true;
         s.quiet_from = "x";
         s.daily_cap = -1;
         s.hidden_pin = " ";
         s.fb_user_agent = "";
       },
       bad_time},
      {"caps before pin and agent", [](auto& s) { s.daily_cap = -1; s.hidden_pin = " "; s.fb_user_agent = ""; }, negative},
      {"pin before agent", [](auto& s) { s.hidden_pin = " "; s.fb_user_agent = ""; }, pin},
  };
  for (const auto& c : cases) {
    AccountSettings s;
    c.change(s);
    EXPECT_EQ(settings::validate(s), c.error) << c.what;
  }
  // These four names are accepted exactly as written.
  for (auto agent : {"desktop", "android4", "kaios", "iphone"}) {
    AccountSettings s;
    s.fb_user_agent = agent;
    EXPECT_EQ(settings::validate(s), std::nullopt) << agent;
  }
}

TEST_F(SettingsDb, AppFlagsDefaultToTrueAndOnlyExactOneIsTrue) {
  // With no rows stored, the three saved flags read as true. The fourth member is start at login,
  // which this loader leaves false; the command fills it in from the shell.
  auto flags = with([](db::Connection& c) { return settings::load_app_flags(c); });
  EXPECT_EQ(flags, (AppSettings{true, true, true, false}));

  // The true default is for an absent row only. Once a row exists, any text but "1" means false,
  // and it is not trimmed, so " 1" is false too.
  put("app:notifications", "0");
  put("app:prevent_sleep", "true");
  put("app:close_to_tray", " 1");
  flags = with([](db::Connection& c) { return settings::load_app_flags(c); });
  EXPECT_EQ(flags, (AppSettings{false, false, false, false}));

  put("app:close_to_tray", "1");
  EXPECT_TRUE(with([](db::Connection& c) { return settings::load_app_flags(c); }).close_to_tray);
}

TEST_F(SettingsDb, AccountDefaultsDependOnKind) {
  add_account("z1", "zalo");
  add_account("f1", "facebook");
  const AccountSettings defaults;
  // The function that builds the defaults must agree with a value-initialised AccountSettings,
  // because the other tests use the latter as their expected value.
  EXPECT_EQ(with([](db::Connection&) { return settings::default_account_settings(); }), defaults);
  EXPECT_EQ(load("z1"), defaults);
  // An id without an account record is no error; it gets the same defaults as a Zalo account.
  EXPECT_EQ(load("nobody"), defaults);
  AccountSettings fb = defaults;
  // Quiet hours being on is the single difference for a Facebook account; the times themselves are
  // the common ones.
  fb.quiet_enabled = true;
  EXPECT_EQ(load("f1"), fb);
  EXPECT_EQ(load("f1").quiet_from, "22:00");
  EXPECT_EQ(load("f1").quiet_to, "07:00");

  // a stored "0" overrides the Facebook default
  put("quiet_enabled:f1", "0");
  EXPECT_FALSE(load("f1").quiet_enabled);
  EXPECT_EQ(kv_rows(), 1);  // loading never writes
}

TEST_F(SettingsDb, StoredTextReadRules) {
  struct Case {
    const char* key;
    const char* stored;
    std::function<bool(const AccountSettings&)> check;
  };
  // Caps are trimmed, may have a sign, and turn negative values into 0. Text that is no 64-bit
  // integer gives the field's own default: 0, 20 or 50. The phone cap tells the two apart: "-3"
  // reads as 0 but "x" as 20, and a value that overflows also gives 20, not the maximum. An
  // unknown user agent becomes "desktop". Quiet times and the pin come back untouched, blanks
  // included.
  const Case cases[] = {
      {"daily_cap", " 15 ", [](auto& s) { return s.daily_cap == 15; }},
      {"daily_cap", "+7", [](auto& s) { return s.daily_cap == 7; }},
      {"daily_cap", "-5", [](auto& s) { return s.daily_cap == 0; }},
      {"daily_cap", "abc", [](auto& s) { return s.daily_cap == 0; }},
      {"daily_cap", "1.5", [](auto& s) { return s.daily_cap == 0; }},
      {"daily_cap", "9223372036854775807", [](auto& s) { return s.daily_cap == INT64_MAX; }},
      {"phone_daily_cap", "x", [](auto& s) { return s.phone_daily_cap == 20; }},
      {"phone_daily_cap", "-3", [](auto& s) { return s.phone_daily_cap == 0; }},
      {"phone_daily_cap", "", [](auto& s) { return s.phone_daily_cap == 20; }},
      {"phone_daily_cap", "-", [](auto& s) { return s.phone_daily_cap == 20; }},
      {"phone_daily_cap", "99999999999999999999", [](auto& s) { return s.phone_daily_cap == 20; }},
      {"fb_daily_cap", "x", [](auto& s) { return s.fb_daily_cap == 50; }},
      {"fb_daily_cap", "0", [](auto& s) { return s.fb_daily_cap == 0; }},
      {"fb_user_agent", "mobile", [](auto& s) { return s.fb_user_agent == "desktop"; }},
      {"fb_user_agent", "kaios", [](auto& s) { return s.fb_user_agent == "kaios"; }},
      {"fb_user_agent", " iphone", [](auto& s) { return s.fb_user_agent == "desktop"; }},
      {"quiet_from", "không phải giờ", [](auto& s) { return s.quiet_from == "không phải giờ"; }},
      {"hidden_pin", " 12 ", [](auto& s) { return s.hidden_pin == " 12 "; }},
      {"scheduler_paused", "1", [](auto& s) { return s.scheduler_paused; }},
      {"scheduler_paused", "yes", [](auto& s) { return !s.scheduler_paused; }},
      {"auto_reply_enabled", "1", [](auto& s) { return s.auto_reply_enabled; }},
  };
  for (const auto& c : cases) {
    // All rows share account a1, so values of earlier rows stay in the table. That is harmless
    // because each check looks only at the field its row has just written.
    put(std::string(c.key) + ":a1", c.stored);
    EXPECT_TRUE(c.check(load("a1"))) << c.key << " = \"" << c.stored << '"';
  }
}

TEST_F(SettingsDb, StoreWritesTenKeysAndReadsBack) {
  // Every value differs from its default, so a field that is not stored, or not read back, breaks
  // the comparison below.
  AccountSettings s{true, true, "21:30", "06:15", 12, 0, "9876", true, "android4", 3};
  ASSERT_TRUE(with([&](db::Connection& c) { return settings::store_account_settings(c, "a1", s); }));
  EXPECT_EQ(load("a1"), s);
  EXPECT_EQ(kv_rows(), 10);
  // The round trip alone would still pass if saving and loading shared a wrong key, so the raw
  // rows are checked as well. Flags are stored as "1" or "0" and caps as decimal text.
  const std::pair<const char*, const char*> expected[] = {
      {"scheduler_paused:a1", "1"}, {"quiet_enabled:a1", "1"},    {"quiet_from:a1", "21:30"},
      {"quiet_to:a1", "06:15"},     {"daily_cap:a1", "12"},       {"phone_daily_cap:a1", "0"},
      {"hidden_pin:a1", "9876"},    {"auto_reply_enabled:a1", "1"}, {"fb_user_agent:a1", "android4"},
      {"fb_daily_cap:a1", "3"},
  };
  for (auto [key, value] : expected) EXPECT_EQ(get(key), value) << key;

  // a second save overwrites the same rows; other accounts are untouched
  s.scheduler_paused = false;
  s.daily_cap = -4;  // the store itself does not validate
  ASSERT_TRUE(with([&](db::Connection& c) { return settings::store_account_settings(c, "a1", s); }));
  EXPECT_EQ(get("scheduler_paused:a1"), "0");
  // The row keeps the negative number; it is the loader that would turn it into 0.
  EXPECT_EQ(get("daily_cap:a1"), "-4");
  EXPECT_EQ(kv_rows(), 10);
  // "a10" starts with "a1", so this would fail if keys were matched by prefix.
  EXPECT_EQ(load("a10"), AccountSettings{});
}

TEST_F(SettingsDb, StoreFailureIsTheDatabaseMessage) {
  break_kv();
  auto r = with([](db::Connection& c) { return settings::store_account_settings(c, "a1", AccountSettings{}); });
  ASSERT_FALSE(r.has_value());
  // The store passes on the bare database text; the save commands put "db: " in front of it.
  EXPECT_EQ(r.error(), "no such table: kv");
  // reads fall back to the defaults instead of failing
  EXPECT_EQ(load("a1"), AccountSettings{});
  EXPECT_EQ(with([](db::Connection& c) { return settings::load_app_flags(c); }),
            (AppSettings{true, true, true, false}));
}

TEST_F(SettingsDb, HiddenPinOnlyWhenNotBlank) {
  struct Case {
    std::optional<const char*> stored;
    std::optional<std::string> pin;
  };
  // The row with nothing stored has to come first, because the later rows write to the same key.
  // Blanks only decide whether there is a pin: "   " counts as none, while " 12 " is returned with
  // its blanks.
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"1234", "1234"}, {" 12 ", " 12 "},
  };
  for (const auto& c : cases) {
    if (c.stored) put("hidden_pin:a1", *c.stored);
    EXPECT_EQ(with([](db::Connection& conn) { return settings::hidden_pin(conn, "a1"); }), c.pin)
        << c.stored.value_or("<none>");
  }
}

// ---- commands

TEST_F(SettingsDb, AppSettingsCommandReportsStartAtLogin) {
  // The dumped text is compared whole, so key names and key order are both part of what is
  // checked.
  EXPECT_EQ(runtime::dump(settings::app_settings(*db_, shell_).value()),
            R"({"notifications":true,"preventSleep":true,"closeToTray":true,"autostart":false})");
  // Start at login is asked of the shell on each call and is not remembered in the database.
  shell_.set_autostart_state(true);
  EXPECT_EQ(settings::app_settings(*db_, shell_).value()["autostart"], true);
  // The state is still true in the fake, but a failed query is reported as false and the command
  // itself succeeds.
  shell_.fail("autostart_enabled", "no session bus");
  EXPECT_EQ(settings::app_settings(*db_, shell_).value()["autostart"], false);
}

TEST_F(SettingsDb, SaveAppSettingsWritesFlagsAppliesAutostartAndEmits) {
  // The flags are mixed so that two swapped keys would show. The three flags go to the database,
  // while the fourth is applied through the shell.
  auto r = settings::save_app_settings(*db_, shell_, AppSettings{false, true, false, true});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(runtime::dump(*r),
            R"({"notifications":false,"preventSleep":true,"closeToTray":false,"autostart":true})");
  EXPECT_EQ(get("app:notifications"), "0");
  EXPECT_EQ(get("app:prevent_sleep"), "1");
  EXPECT_EQ(get("app:close_to_tray"), "0");
  ASSERT_EQ(shell_.calls("set_autostart").size(), 1u);
  auto events = shell_.events().all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app-settings-changed");
  // The event has no payload, so a listener must load the settings again to learn what changed.
  EXPECT_TRUE(events[0].payload.is_null());
}

TEST_F(SettingsDb, SaveAppSettingsSucceedsWhenStartAtLoginFails) {
  LogCapture log;
  shell_.fail("set_autostart", "không ghi được");
  auto r = settings::save_app_settings(*db_, shell_, AppSettings{true, true, true, true});
  // The flags are already saved by then, so a refusal from the shell is logged and does not fail
  // the command.
  ASSERT_TRUE(r.has_value()) << r.error();
  // autostart is what the facility reports after the change
  EXPECT_EQ((*r)["autostart"], false);
  // The event still goes out, because the saved flags may have changed.
  EXPECT_EQ(shell_.events().count("app-settings-changed"), 1u);
  bool warned = false;
  for (const auto& line : log.lines()) warned |= line.find("autostart: không ghi được") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(SettingsDb, SaveAppSettingsDbFailureTouchesNothingElse) {
  break_kv();
  auto r = settings::save_app_settings(*db_, shell_, AppSettings{true, true, true, true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "db: no such table: kv");
  // The database write comes before the shell call and the event, so a failed write leaves both
  // undone.
  EXPECT_TRUE(shell_.calls("set_autostart").empty());
  EXPECT_TRUE(shell_.events().all().empty());
}

TEST_F(SettingsDb, AccountSettingsCommand) {
  add_account("f1", "facebook");
  EXPECT_EQ(runtime::dump(settings::account_settings(*db_, "f1").value()),
            R"({"schedulerPaused":false,"quietEnabled":true,"quietFrom":"22:00","quietTo":"07:00",)"
            R"("dailyCap":0,"phoneDailyCap":20,"hiddenPin":"","autoReplyEnabled":false,)"
            R"("fbUserAgent":"desktop","fbDailyCap":50})");
  // An unknown account is no error for the command either; it reports the plain defaults, with
  // quiet hours off.
  EXPECT_EQ(settings::account_settings(*db_, "nobody").value()["quietEnabled"], false);
}

TEST_F(SettingsDb, SaveAccountSettingsStoresReadsBackAndEmits) {
  LogCapture log;
  AccountSettings s;
  s.quiet_from = "abc";  // quiet hours off: not validated, stored as given
  s.quiet_to = "xyz";
  s.hidden_pin = "secret-4321";
  s.daily_cap = 5;
  auto r = settings::save_account_settings(*db_, shell_, "a1", s);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The reply carries the pin in clear, since the caller needs it back.
  EXPECT_EQ(runtime::dump(*r),
            R"({"schedulerPaused":false,"quietEnabled":false,"quietFrom":"abc","quietTo":"xyz",)"
            R"("dailyCap":5,"phoneDailyCap":20,"hiddenPin":"secret-4321","autoReplyEnabled":false,)"
            R"("fbUserAgent":"desktop","fbDailyCap":50})");
  EXPECT_EQ(get("quiet_from:a1"), "abc");
  auto events = shell_.events().all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "settings-changed");
  // The payload names just the account; the new values are not in it.
  EXPECT_EQ(events[0].payload, (runtime::json{{"accountId", "a1"}}));
  // The pin may appear in the reply and in the table, but in no log line.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret-4321"), std::string::npos) << line;
}

TEST_F(SettingsDb, SaveAccountSettingsRefusedWritesNothing) {
  AccountSettings s;
  // Zero is a valid cap, so the refusal comes from the phone cap alone.
  s.daily_cap = 0;
  s.phone_daily_cap = -1;
  auto r = settings::save_account_settings(*db_, shell_, "a1", s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Giới hạn mỗi ngày không được âm");
  // Validation runs before the first write, so a refused save leaves no partial set of rows.
  EXPECT_EQ(kv_rows(), 0);
  EXPECT_TRUE(shell_.events().all().empty());

  s = AccountSettings{};
  s.quiet_enabled = true;
  // Equal to the default quiet_from, which is left unset here.
  s.quiet_to = "22:00";
  EXPECT_EQ(settings::save_account_settings(*db_, shell_, "a1", s).error(),
            "Giờ bắt đầu và kết thúc khung giờ im lặng phải khác nhau");
  EXPECT_EQ(kv_rows(), 0);
}

TEST_F(SettingsDb, SaveAccountSettingsDbFailure) {
  break_kv();
  // The defaults pass validation, so this error can only come from the write.
  auto r = settings::save_account_settings(*db_, shell_, "a1", AccountSettings{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "db: no such table: kv");
  EXPECT_TRUE(shell_.events().all().empty());
}

// Both saves are complete before the event is sent, so a failing emit must not turn a stored
// change into an error.
TEST_F(SettingsDb, EmitFailureIsIgnored) {
  shell_.fail("emit", "no ui");
  EXPECT_TRUE(settings::save_account_settings(*db_, shell_, "a1", AccountSettings{}).has_value());
  EXPECT_TRUE(settings::save_app_settings(*db_, shell_, AppSettings{}).has_value());
}

} // namespace
