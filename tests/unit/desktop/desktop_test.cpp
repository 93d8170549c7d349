// Tray, close-to-tray, pause/resume of all sending, keep-awake and
// notifications through the fake shell.
#include <gtest/gtest.h>


#include "db/accounts.hpp"
#include "desktop/desktop.hpp"
#include "app/events.hpp"
#include "runtime/log.hpp"
#include "settings/settings.hpp"
#include "support/log_capture.hpp"
#include "unit/lib/fixture.hpp"

namespace {

using E = shell::TrayIconEvent;

// Fixes the capture's arguments in one place. A test declares it before the calls whose log lines
// it compares.
struct LogCapture : support::LogCapture {
  LogCapture() : support::LogCapture("desktop", 50) {}
};

// Gives each test its own environment with a fake shell and an application state built from it.
// The order of the members matters: state is initialised from env, so env must be declared first,
// and it is also destroyed last.
struct Desktop : ::testing::Test {
  libtest::Env env;
  std::shared_ptr<app::AppState> state = env.make_state();

  // ASSERT_TRUE here only leaves the helper; the calling test records the failure but goes on.
  void add_account(const std::string& id, const std::string& kind) {
    records::Account a;
    a.id = id;
    a.name = "Tài khoản " + id;
    a.kind = kind;
    a.created_at = 1700000000;
    ASSERT_TRUE(state->with_db([&](db::Connection& c) { return db::insert_account(c, a); }));
  }
  // Writes the stored flag straight into kv under the "app:" prefix, without the settings code.
  // Key and value are pasted into the SQL, so they must not contain a single quote. OR REPLACE
  // lets one test set the same flag repeatedly.
  void set_app_flag(const std::string& key, const std::string& value) {
    state->with_db([&](db::Connection& c) {
      db::exec_batch(c, "INSERT OR REPLACE INTO kv(key, value) VALUES ('app:" + key + "', '" + value + "')");
    });
  }
  // SQLite's running count of rows changed on this connection. An equal value before and after a
  // call shows that the call wrote no rows, even ones with unchanged content.
  std::int64_t total_changes() {
    return state->with_db([](db::Connection& c) { return *db::query_i64(c, "SELECT total_changes()", {}); });
  }
  // Loads the settings anew from the database, so it sees what was really stored.
  bool paused(const std::string& id) {
    return state->with_db([&](db::Connection& c) { return settings::load_account_settings(c, id).scheduler_paused; });
  }
  // The count only grows as calls are recorded, so a test compares it before and after.
  std::size_t focus_calls() { return env.shell.calls("main_focus").size(); }
};

TEST_F(Desktop, TrayIconAndMenu) {
  ASSERT_TRUE(desktop::build_tray(*state));
  auto t = env.shell.tray();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->id, "main");
  EXPECT_EQ(t->tooltip, "Quorvane");
  // Comparing the pairs as one vector checks the menu order too. The ids are what a menu click
  // passes on, so they have to match those used in the other tests.
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& i : t->items) items.emplace_back(i.id, i.label);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"open", "Mở Quorvane"},
                       {"pause", "Tạm dừng gửi (mọi tài khoản)"},
                       {"resume", "Tiếp tục gửi (mọi tài khoản)"},
                       {"quit", "Thoát Quorvane"}}));
}

TEST_F(Desktop, OnlyALeftClickReleaseShowsTheWindow) {
  ASSERT_TRUE(desktop::build_tray(*state));
  // Each rejected case differs from the accepted first one in exactly one part: state, button or
  // kind.
  const std::pair<E, bool> cases[] = {
      {{E::Kind::Click, E::Button::Left, E::State::Up}, true},
      {{E::Kind::Click, E::Button::Left, E::State::Down}, false},
      {{E::Kind::Click, E::Button::Right, E::State::Up}, false},
      {{E::Kind::Click, E::Button::Middle, E::State::Up}, false},
      {{E::Kind::DoubleClick, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Enter, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Move, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Leave, E::Button::Left, E::State::Up}, false},
  };
  for (const auto& [ev, shows] : cases) {
    // Hiding again before each event keeps a window shown by the previous case from passing as the
    // result of this one.
    env.shell.main_hide();
    auto before = focus_calls();
    ASSERT_TRUE(env.shell.tray_icon_event(ev));
    EXPECT_EQ(env.shell.main_visible(), shows) << static_cast<int>(ev.kind) << static_cast<int>(ev.button);
    // Visibility alone would not show whether the window was also brought to the front, once and
    // no more.
    EXPECT_EQ(focus_calls() - before, shows ? 1u : 0u);
  }
}

TEST_F(Desktop, MenuEntries) {
  ASSERT_TRUE(desktop::build_tray(*state));
  env.shell.main_hide();
  // An unknown id must neither show the window nor end the program.
  env.shell.click_tray_menu("nothing");
  EXPECT_FALSE(env.shell.main_visible());
  EXPECT_FALSE(env.shell.exit_code());
  env.shell.click_tray_menu("open");
  EXPECT_TRUE(env.shell.main_visible());
  // The shell records other calls as well, such as the hide above, so only the three that bring
  // the window back are kept, in call order.
  auto names = [&] {
    std::vector<std::string> v;
    for (auto& c : env.shell.calls())
      if (c.op == "main_show" || c.op == "main_unminimize" || c.op == "main_focus") v.push_back(c.op);
    return v;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"main_show", "main_unminimize", "main_focus"}));
  env.shell.click_tray_menu("quit");
  EXPECT_EQ(env.shell.exit_code(), 0);
}

TEST_F(Desktop, ShowWithoutMainWindowDoesNothing) {
  // With no main window, showing it and installing the close handler must both return without
  // calling the shell.
  env.shell.set_main_window(false);
  desktop::show_main_window(*state);
  EXPECT_TRUE(env.shell.calls("main_show").empty());
  desktop::install_main_window_handler(*state);
  EXPECT_TRUE(env.shell.calls("set_main_close_handler").empty());
}

TEST_F(Desktop, PauseWithNoAccountsStillEmitsBothEvents) {
  for (bool p : {true, false}) {
    // Cleared in each round, so the two events counted below belong to this call alone.
    env.shell.events().clear();
    auto before = total_changes();
    desktop::set_sending_paused_all(*state, p);
    EXPECT_EQ(total_changes(), before);
    auto all = env.shell.events().all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "settings-changed");
    // A null accountId goes with a change that is not tied to one account.
    EXPECT_EQ(all[0].payload, runtime::json({{"accountId", nullptr}}));
    EXPECT_EQ(all[1].name, "jobs-changed");
    EXPECT_TRUE(all[1].payload.is_null());
  }
}

TEST_F(Desktop, PauseAndResumeEveryAccountOfBothKinds) {
  add_account("z1", "zalo");
  add_account("f1", "facebook");
  ASSERT_TRUE(desktop::build_tray(*state));
  env.shell.click_tray_menu("pause");
  EXPECT_TRUE(paused("z1"));
  EXPECT_TRUE(paused("f1"));
  // A never-saved account got its whole record written, defaults included.
  auto stored = state->with_db([](db::Connection& c) {
    // The pattern picks the keys that end in this account's id, so the count covers z1's records
    // and not f1's.
    return *db::query_i64(c, "SELECT COUNT(*) FROM kv WHERE key LIKE '%:z1'", {});
  });
  EXPECT_EQ(stored, 10);
  // Already paused: nothing is written, both events still go out.
  env.shell.events().clear();
  // The counter shows that pausing skips accounts already in the wanted state, rather than storing
  // the same value again.
  auto before = total_changes();
  env.shell.click_tray_menu("pause");
  EXPECT_EQ(total_changes(), before);
  EXPECT_EQ(env.shell.events().names(), (std::vector<std::string>{"settings-changed", "jobs-changed"}));
  env.shell.click_tray_menu("resume");
  EXPECT_FALSE(paused("z1"));
  EXPECT_FALSE(paused("f1"));
}

TEST_F(Desktop, CloseHidesWhileCloseToTrayIsUnsetOrOn) {
  desktop::install_main_window_handler(*state);
  // The return value says whether the window really closes: false means the handler cancelled the
  // close and hid the window.
  EXPECT_FALSE(env.shell.request_main_close()); // unset counts as on
  EXPECT_FALSE(env.shell.main_visible());
  EXPECT_TRUE(env.shell.has_main_window());
  set_app_flag("close_to_tray", "1");
  // The window was hidden by the last close, so it is shown again to make the next request start
  // from a visible one.
  desktop::show_main_window(*state);
  EXPECT_FALSE(env.shell.request_main_close());
  set_app_flag("close_to_tray", "0");
  desktop::show_main_window(*state);
  EXPECT_TRUE(env.shell.request_main_close()); // the window closes
  EXPECT_FALSE(env.shell.has_main_window());
}

// Without a tray host a hidden window could not come back: the close
// minimises it (the program and its background work go on), and once a host
// shows the icon again the close hides it as before.
TEST_F(Desktop, CloseWithoutATrayHostMinimisesInsteadOfHiding) {
  desktop::install_main_window_handler(*state);
  struct Case {
    const char* close_to_tray; // stored flag, nullptr: never saved
    bool tray_shown;
    bool kept;      // the close is cancelled, the program goes on
    bool visible;   // the window is still shown (not hidden)
    bool minimized;
  };
  // The order matters. The unset case must come first, because the loop can store a flag but not
  // remove one. The case with "0" must come last, because it really closes the window and leaves
  // nothing for a later case to act on.
  const Case cases[] = {
      {nullptr, false, true, true, true},
      {"1", false, true, true, true},
      {"1", true, true, false, false},
      {"0", false, false, false, false}, // the setting off: the window closes, the program ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.close_to_tray ? c.close_to_tray : "unset") + (c.tray_shown ? " tray" : " no tray"));
    if (c.close_to_tray) set_app_flag("close_to_tray", c.close_to_tray);
    env.shell.set_tray_shown(c.tray_shown);
    // Undoes the hiding or minimising of the previous case, so that the state checked below comes
    // from this close.
    desktop::show_main_window(*state);
    EXPECT_EQ(desktop::tray_status(*state), runtime::ojson({{"shown", c.tray_shown}}));
    // The request returns true when the window closes, the opposite of kept.
    EXPECT_EQ(env.shell.request_main_close(), !c.kept);
    EXPECT_EQ(env.shell.has_main_window(), c.kept);
    EXPECT_EQ(env.shell.main_visible(), c.visible);
    EXPECT_EQ(env.shell.main_minimized(), c.minimized);
  }
}

TEST_F(Desktop, KeepAwakeCallsTheInhibitorOnlyOnAChange) {
  LogCapture log;
  // Holds what was last passed to the shell. The step takes it by reference and updates it, so the
  // same variable must go into every pass.
  bool applied = false;
  // KEEP_AWAKE lives outside the fixture and may carry a value over from elsewhere, so the test
  // sets it before the first pass.
  desktop::KEEP_AWAKE = false;
  desktop::keep_awake_step(env.shell, applied); // both false at start: nothing
  EXPECT_TRUE(env.shell.power_inhibits().empty());
  desktop::KEEP_AWAKE = true;
  // The first pass switches the inhibitor on; the second finds the wish already applied and does
  // nothing.
  desktop::keep_awake_step(env.shell, applied);
  desktop::keep_awake_step(env.shell, applied);
  // True and back to false between two passes leaves no trace.
  desktop::KEEP_AWAKE = false;
  desktop::KEEP_AWAKE = true;
  desktop::keep_awake_step(env.shell, applied);
  desktop::KEEP_AWAKE = false;
  desktop::keep_awake_step(env.shell, applied);
  // Five passes lead to just two calls, one for each time the wish differed from what was applied,
  // and each call logs one line.
  EXPECT_EQ(env.shell.power_inhibits(), (std::vector<bool>{true, false}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info keep awake: true", "info keep awake: false"}));
}

TEST_F(Desktop, NotificationsFollowTheSettingReadAfresh) {
  LogCapture log;
  desktop::notify(*state, "Quorvane: chiến dịch xong", "Xong 3/3"); // never saved: shown
  // The wait comes before each check so that the test does not look at the shell while a
  // notification is still on its way.
  desktop::wait_notifications_idle();
  ASSERT_EQ(env.shell.notifications().size(), 1u);
  EXPECT_EQ(env.shell.notifications()[0].title, "Quorvane: chiến dịch xong");
  EXPECT_EQ(env.shell.notifications()[0].body, "Xong 3/3");

  set_app_flag("notifications", "0");
  desktop::notify(*state, "Quorvane: gửi tin lỗi", "x");
  desktop::wait_notifications_idle();
  // Still the one from before: the flag is read on each notify, so switching it off works at once,
  // and the suppressed message leaves no log line.
  EXPECT_EQ(env.shell.notifications().size(), 1u);
  EXPECT_TRUE(log.lines().empty());

  set_app_flag("notifications", "1");
  // Makes the fake shell refuse the notification. The caller gets no error; the failure shows up
  // only as a warning in the log.
  env.shell.fail("notify", "no notification server");
  desktop::notify(*state, "Quorvane: gửi tin lỗi", "x");
  desktop::wait_notifications_idle();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning notification: no notification server"}));
}

} // namespace
