/*
 * Connects tray, main window, power inhibit and notifications to the application state. Tray
 * clicks and menu ids end in showing the window, changing every account's pause flag or exiting,
 * while the close handler decides between closing, hiding and minimising. Two detached threads
 * work beside this: one runs notification jobs in order, the other polls KEEP_AWAKE. Both reach
 * the shell through plain pointers, so before a state goes away its shell has to be released from
 * the keep-awake thread and queued notifications have to finish.
 */
#include "desktop/desktop.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "db/accounts.hpp"
#include "app/events.hpp"
#include "app/state.hpp"
#include "config/site.hpp"
#include "runtime/log.hpp"
#include "settings/settings.hpp"

namespace desktop {

// Only the value at the moment of a pass counts: a flag raised and dropped between two passes has
// no effect.
std::atomic<bool> KEEP_AWAKE{false};

namespace {

auto log() { return runtime::log::get("desktop"); }

// One thread, first in first out: notifications never overlap and never
// hold up their callers.
class SerialExecutor {
 public:
  // The worker starts with the first job. It blocks on mu_ until this call has queued the job, and
  // started_ is set only after the thread exists, so a failed start can be tried again by the next
  // post.
  void post(std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    queue_.push_back(std::move(job));
    cv_.notify_all();
  }

  // An empty queue is not enough, since a job leaves the queue before it runs. Calling this from
  // inside a job would wait forever, as busy_ stays true until that job returns.
  void wait_idle() {
    std::unique_lock lock(mu_);
    idle_cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "notify");
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto job = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so wait_idle cannot see an empty queue and an idle
      // worker while this job is still due.
      busy_ = true;
      // Jobs run unlocked so that post does not wait for a slow one. They must not throw: an
      // exception leaving this thread ends the process.
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      idle_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_, idle_cv_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
  bool busy_ = false;
};

SerialExecutor& notifier() {
  // Never destroyed, because the detached worker goes on using the mutex and queue while static
  // objects are torn down at exit.
  static auto* ex = new SerialExecutor(); // lives as long as the process
  return *ex;
}

} // namespace

// ---- tray and main window

std::expected<void, std::string> build_tray(app::AppState& state) {
  // The ids must match the strings compared in on_tray_menu_event; an unknown id is ignored there.
  shell::TraySpec spec{"main",
                       "Quorvane",
                       {{"open", "Mở Quorvane"},
                        {"pause", "Tạm dừng gửi (mọi tài khoản)"},
                        {"resume", "Tiếp tục gửi (mọi tài khoản)"},
                        {"quit", "Thoát Quorvane"}}};
  return state.app.build_tray(
      spec, [&state](const std::string& id) { on_tray_menu_event(state, id); },
      [&state](const shell::TrayIconEvent& ev) { on_tray_icon_event(state, ev); });
}

void on_tray_menu_event(app::AppState& state, std::string_view id) {
  if (id == "open") show_main_window(state);
  else if (id == "pause") set_sending_paused_all(state, true);
  else if (id == "resume") set_sending_paused_all(state, false);
  else if (id == "quit") state.app.exit(0);
}

void on_tray_icon_event(app::AppState& state, const shell::TrayIconEvent& ev) {
  using E = shell::TrayIconEvent;
  // Reacts to the release only, so a press and release show the window once.
  if (ev.kind == E::Kind::Click && ev.button == E::Button::Left && ev.state == E::State::Up) show_main_window(state);
}

void show_main_window(app::AppState& state) {
  auto& app = state.app;
  if (!app.has_main_window()) return;
  // Undoes both outcomes of a close to tray, hidden or minimised, before asking for focus.
  app.main_show();
  app.main_unminimize();
  app.main_focus();
}

void set_sending_paused_all(app::AppState& state, bool paused) {
  state.with_db([&](db::Connection& c) {
    auto accounts = db::list_accounts(c);
    // If the list cannot be read, no account changes, but both events below are still sent.
    if (accounts) {
      for (const auto& a : *accounts) {
        // The full settings are loaded and stored back with one field changed, so the account's
        // other settings keep their values.
        auto s = settings::load_account_settings(c, a.id);
        if (s.scheduler_paused == paused) continue;
        s.scheduler_paused = paused;
        (void)settings::store_account_settings(c, a.id, s); // a failed write skips to the next account
      }
    }
    (void)state.app.emit(std::string(app::events::kSettingsChanged), runtime::json{{"accountId", nullptr}});
    (void)state.app.emit(std::string(app::events::kJobsChanged), nullptr);
  });
}

void install_main_window_handler(app::AppState& state) {
  if (!state.app.has_main_window()) return;
  state.app.set_main_close_handler([&state] { return on_main_window_event(state, WindowEvent::CloseRequested); });
}

bool on_main_window_event(app::AppState& state, WindowEvent ev) {
  if (ev != WindowEvent::CloseRequested) return false;
  auto flags = state.with_db([](db::Connection& c) { return settings::load_app_flags(c); });
  if (!flags.close_to_tray) return false; // the window closes and the program ends with it
  if (!state.app.tray_shown()) {
    // A hidden window could only come back through the tray icon, which no
    // tray host shows: the window goes to the task bar instead, and the
    // background work goes on as with the tray.
    log()->info("close: no tray icon is shown; minimising the window instead of hiding it");
    state.app.main_minimize();
    return true;
  }
  state.app.main_hide();
  return true;
}

runtime::ojson tray_status(app::AppState& state) { return runtime::ojson{{"shown", state.app.tray_shown()}}; }

// ---- keep-awake

void keep_awake_step(shell::App& app, bool& applied) {
  // Read once, so the comparison, the call and the recorded value agree even if the flag changes
  // meanwhile.
  bool wanted = KEEP_AWAKE.load();
  if (wanted == applied) return;
  app.power_inhibit(wanted);
  log()->info("keep awake: {}", wanted);
  applied = wanted;
}

namespace {
// The shell the keep-awake thread applies the flag through: the one of the
// latest state, cleared when that state goes away.
std::mutex keep_awake_mu;
// Not owned, and guarded by keep_awake_mu. While it is null the thread keeps ticking without
// applying anything.
shell::App* keep_awake_app = nullptr;
std::once_flag keep_awake_started;
} // namespace

void keep_awake_loop() {
  bool applied = false;
  for (;;) {
    {
      // Held for the whole step, so release_keep_awake_shell returns only when no step is using
      // the shell. The sleep is outside the lock to keep that wait short.
      std::lock_guard lock(keep_awake_mu);
      if (keep_awake_app) keep_awake_step(*keep_awake_app, applied);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(config::site::keep_awake_tick_ms()));
  }
}

void spawn_keep_awake_thread(app::AppState& state) {
  {
    std::lock_guard lock(keep_awake_mu);
    keep_awake_app = &state.app;
  }
  std::call_once(keep_awake_started, [] {
    try {
      std::thread([] {
        pthread_setname_np(pthread_self(), "keep-awake");
        keep_awake_loop();
      }).detach();
    } catch (const std::system_error&) {
      std::fprintf(stderr, "spawn keep-awake thread\n");
      std::exit(1);
    }
  });
}

void release_keep_awake_shell(shell::App& app) {
  std::lock_guard lock(keep_awake_mu);
  // Compares addresses so that an older state going away does not clear the shell of a newer one.
  if (keep_awake_app == &app) keep_awake_app = nullptr;
}

// ---- notifications

void notify(app::AppState& state, const std::string& title, const std::string& body) {
  auto flags = state.with_db([](db::Connection& c) { return settings::load_app_flags(c); });
  if (!flags.notifications) return;
  shell::App* app = &state.app;
  // Title and body are copied into the job, but the shell is only pointed to and must live until
  // the job has run. The setting was read before queuing, so switching it off later does not stop
  // this one.
  notifier().post([app, title, body] {
    if (auto r = app->notify(title, body); !r) log()->warn("notification: {}", r.error());
  });
}

void wait_notifications_idle() { notifier().wait_idle(); }

} // namespace desktop
