// Program start and the one-time setup sequence.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "autoreply/autoreply.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/facebook.hpp"
#include "db/jobs.hpp"
#include "desktop/desktop.hpp"
#include "db/open.hpp"
#include "db/templates.hpp"
#include "friends/friends.hpp"
#include "lib/api.hpp"
#include "lib/fbposts.hpp"
#include "lib/messaging.hpp"
#include "lib/open_windows.hpp"
#include "queue/notifier.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"
#include "runtime/files.hpp"
#include "runtime/log.hpp"
#include "runtime/time.hpp"
#include "scheduler/scheduler.hpp"
#include "updater/updater.hpp"
#include "thread_ui/thread_ui.hpp"

namespace lib {
namespace {

constexpr double kDefaultWidth = 1440;
constexpr double kDefaultHeight = 860;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

auto startup_log() { return runtime::log::get(""); }

// Built-in templates and rules for every account that is not a Facebook
// account; failures are logged and the start goes on.
void seed_accounts(db::Connection& conn) {
  auto log = startup_log();
  auto accounts = db::list_accounts(conn).value_or(std::vector<records::Account>{});
  for (const auto& a : accounts) {
    if (a.kind == records::account_kind::kFacebook) continue;
    if (auto n = db::seed_default_templates(conn, a.id, db::DEFAULT_TEMPLATES); !n)
      log->error("seed templates: {}", n.error());
    else if (*n > 0)
      log->info("seeded {} default templates for {}", *n, a.name);
    if (auto n = db::seed_default_auto_replies(conn, a.id, db::DEFAULT_AUTO_REPLIES); !n)
      log->error("seed auto replies: {}", n.error());
    else if (*n > 0)
      log->info("seeded {} default auto-reply rules for {}", *n, a.name);
  }
}

// Jobs a previous run left in progress: those that never reached their page
// go back to pending; those whose page was already asked to send are failed,
// since whether their message went out cannot be known.
void recover_interrupted_jobs(db::Connection& conn) {
  auto changed = db::recover_running_jobs(conn);
  if (!changed) {
    startup_log()->error("recover running jobs: {}", changed.error());
    return;
  }
  if (changed->resent > 0)
    startup_log()->warn("{} job(s) were left running by a previous run; back to pending", changed->resent);
  if (changed->stopped > 0)
    startup_log()->warn("{} job(s) were being sent when a previous run ended; failed, not sent again",
                        changed->stopped);
}

// Group posts a previous run left in posting: those whose page was asked to
// publish them may have reached their group, so they are failed and never
// posted again by themselves (the user can check the group, then post again
// or delete them); those whose run stopped before that were not posted and
// go back to the queue.
void recover_interrupted_posts(db::Connection& conn) {
  auto changed = db::recover_posting_posts(conn);
  if (!changed) {
    startup_log()->error("recover posting posts: {}", changed.error());
    return;
  }
  if (changed->stopped > 0)
    startup_log()->warn("{} post(s) were being posted when a previous run ended; failed, not posted again",
                        changed->stopped);
  if (changed->requeued > 0)
    startup_log()->warn("{} post(s) were left waiting for their page by a previous run; back in the queue",
                        changed->requeued);
}

// The long-lived background tasks. Each later module adds its loop here, in
// this order: open_all_account_windows, scheduler_loop, auto_reply_loop,
// campaign_loop, post_scheduler_loop; the update check comes first.
void start_background(const std::shared_ptr<AppState>& state) {
  updater::spawn_update_check(state);
  runtime::spawn(state->rt.executor(), open_all_account_windows(state), "open_all_account_windows");
  runtime::spawn(state->rt.executor(), scheduler::scheduler_loop(state), "scheduler_loop");
  runtime::spawn(state->rt.executor(), autoreply::auto_reply_loop(state), "auto_reply_loop");
  runtime::spawn(state->rt.executor(), friends::campaign_loop(state), "friend_campaign_loop");
  start_fbposts_background(state);
}

std::string fmt_num(double v) { return fmt::format("{}", v); }

// Why the start cannot hold the data folder's lock file, said to the user.
std::string data_dir_lock_failure(const std::filesystem::path& dir, const runtime::files::LockError& e) {
  using runtime::files::LockFailure;
  const std::string file = (dir / kDataDirLockFile).string();
  switch (e.kind) {
    case LockFailure::Held:
      return fmt::format("{} ({}). Hãy dùng cửa sổ Quorvane đang mở ở phiên đó, hoặc thoát nó rồi mở lại.", kDataDirInUse,
                         dir.string());
    case LockFailure::Folder:
      return fmt::format("{} ({}): ở đó là một thư mục chứ không phải tệp. Hãy xoá hoặc đổi tên thư mục đó rồi mở lại Quorvane.",
                         kLockFileUnusable, file);
    case LockFailure::NotRegular:
      return fmt::format(
          "{} ({}): ở đó không phải là một tệp thường. Hãy xoá hoặc đổi tên nó rồi mở lại Quorvane.",
          kLockFileUnusable, file);
    case LockFailure::System: break;
  }
  std::string reason;
  switch (e.code) {
    case EACCES:
    case EPERM: reason = "Quorvane không có quyền tạo hay mở tệp này trong thư mục dữ liệu"; break;
    case EROFS: reason = "ổ đĩa của thư mục dữ liệu chỉ cho đọc, không tạo được tệp này"; break;
    case ENOSPC: reason = "ổ đĩa của thư mục dữ liệu đã đầy"; break;
    default: reason = "lỗi hệ thống: " + e.message;
  }
  return fmt::format("{} ({}): {}.", kLockFileUnusable, file, reason);
}

} // namespace

shell::Size main_window_size(const std::optional<shell::MonitorInfo>& monitor) {
  const shell::Size fallback{kDefaultWidth, kDefaultHeight};
  if (!monitor || monitor->scale <= 0) return fallback;
  const double sw = monitor->width / monitor->scale;
  const double sh = monitor->height / monitor->scale;
  const double aw = sw - 16, ah = sh - 60;
  if (!(aw > 0) || !(ah > 0)) return fallback;
  const shell::Size size{std::floor(std::min(aw, kDefaultWidth)), std::floor(std::min(ah, kDefaultHeight))};
  if (size.width != kDefaultWidth || size.height != kDefaultHeight)
    startup_log()->info("screen {}x{} logical: window {}x{}", fmt_num(sw), fmt_num(sh), fmt_num(size.width),
                        fmt_num(size.height));
  return size;
}

std::expected<std::shared_ptr<AppState>, std::string> setup_app(shell::App& app, SetupEnv env) {
  // Stored times and "today" follow the injected clock.
  db::set_wall_clock(&env.wall);

  // 1-2: the data directory.
  const std::filesystem::path dir = app.app_data_dir();
  if (dir.empty()) return std::unexpected(std::string("no application data directory"));
  // It holds every account's data (the database, the profiles with their
  // cookies): readable by the user only when it is created here.
  if (auto made = runtime::files::create_private_dirs(dir); !made)
    return std::unexpected(fmt::format("{}: {}", dir.string(), made.error()));

  // Before anything reads or changes the database: one running copy per data
  // folder. A second copy (the same user in another desktop session, which
  // the single-instance check does not see) would recover and send the
  // first one's running jobs.
  // Either way the start stops: shown as a desktop notification as well, since
  // a program started from a menu has no terminal to print to.
  auto lock = runtime::files::try_lock_exclusive(dir / kDataDirLockFile);
  if (!lock) {
    const std::string why = data_dir_lock_failure(dir, lock.error());
    if (lock.error().kind == runtime::files::LockFailure::Held)
      startup_log()->error("the data folder {} is held by another running copy", dir.string());
    else
      startup_log()->error("the lock file {} cannot be held: {}", (dir / kDataDirLockFile).string(),
                           lock.error().message);
    (void)app.notify("Quorvane: không mở được", why);
    return std::unexpected(why);
  }
  // The hold may be taken on a file that can only be read; the folder itself
  // must take the database's writes. A read-only folder is said as such,
  // shown like the lock's failures, rather than as the database's error.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0) {
    const int err = errno;
    const std::string why = fmt::format("{} ({}): {}. Hãy cho phép ghi vào thư mục đó rồi mở lại Quorvane.",
                                        kDataDirReadOnly, dir.string(),
                                        err == EROFS ? "ổ đĩa của nó chỉ cho đọc" : "Quorvane không có quyền ghi");
    startup_log()->error("the data folder {} cannot be written: {}", dir.string(), std::strerror(err));
    (void)app.notify("Quorvane: không mở được", why);
    return std::unexpected(why);
  }

  // 3-6: the database.
  const std::string path = (dir / "quorvane.db").string();
  auto conn = db::open(path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto r = db::create_friend_requests(*conn); !r) return std::unexpected(std::move(r.error()));
  startup_log()->info("db at {}", path);

  // 7-9: seeding and recovery.
  seed_accounts(*conn);
  recover_interrupted_jobs(*conn);
  recover_interrupted_posts(*conn);

  // 10: the shared state.
  auto state = std::make_shared<AppState>(std::move(*conn), app::Seams{app, env.rt, env.wall, env.mono, env.sleeper});
  state->data_dir_lock = std::move(*lock);
  // 11: the gate's busy notifier.
  queue::set_notifier(state->gate, queue::busy_notifier(*state));
  // The router's hooks for quick replies and the first contact sync.
  install_messaging_hooks();
  thread_ui::install_page_hook();
  install_fbposts_hooks();
  // Account views whose start page fails to load show it and load it again.
  bridge::watch_page_loads(*state);

  // 12-17: the window and what hangs on it.
  const shell::Size size = main_window_size(app.primary_monitor());
  if (auto r = app.create_main_window("Quorvane", size); !r) return std::unexpected(std::move(r.error()));
  if (auto r = app.create_ui_view(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = desktop::build_tray(*state); !r) return std::unexpected(std::move(r.error()));
  desktop::install_main_window_handler(*state);
  desktop::spawn_keep_awake_thread(*state);

  // 18-19: update check and background tasks.
  if (env.start_background) start_background(state);
  return state;
}

std::expected<void, std::string> run_on_big_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_attr_setstacksize(&attr, kContextStack);
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  pthread_t th;
  const int rc = pthread_create(&th, &attr, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(th, nullptr);
  return {};
}

void on_second_instance(AppState& state) {
  startup_log()->info("second instance launched; focusing the running one");
  desktop::show_main_window(state);
}

namespace {
// Process-lifetime objects, never destroyed: the process ends inside the
// event loop while workers may still run.
std::shared_ptr<AppState>* const g_state = new std::shared_ptr<AppState>();
std::atomic<AppState*> g_state_ptr{nullptr};
} // namespace

AppState* app_state() { return g_state_ptr.load(); }

void run(ShellDriver& driver) {
  runtime::log::init();
  auto* state = g_state;
  driver.assemble([] {
    // A second launch before setup has nothing to focus.
    if (auto* s = app_state()) on_second_instance(*s);
  });

  std::expected<void, std::string> context;
  if (auto r = run_on_big_stack([&] { context = driver.build_context(); }); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    std::exit(101);
  }
  if (!context) {
    std::fprintf(stderr, "failed to build the application context: %s\n", context.error().c_str());
    std::exit(101);
  }

  auto* rt = new runtime::Runtime();
  const int code = driver.run_loop([rt, state](shell::App& app) -> std::expected<void, std::string> {
    SetupEnv env{*rt, runtime::real_wall_clock(), runtime::real_mono_clock(), runtime::real_sleeper(), true};
    auto made = setup_app(app, std::move(env));
    if (!made) return std::unexpected(std::move(made.error()));
    *state = std::move(*made);
    g_state_ptr.store(state->get());
    return {};
  });
  std::exit(code);
}

} // namespace lib
