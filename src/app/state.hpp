#pragma once
// The one process-wide state object. Built once by lib::setup_app, it lives
// until the process ends and is never moved; commands and background tasks
// reach everything shared through it.
//
// Locking: the database is reached only through with_db, which takes a plain
// callable, so the lock cannot be held across a co_await, a page call, a
// sleep or a gate wait.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "db/sqlite.hpp"
#include "queue/gate.hpp"
#include "queue/holds.hpp"
#include "runtime/async.hpp"
#include "runtime/files.hpp"
#include "runtime/guarded.hpp"
#include "runtime/json.hpp"
#include "runtime/time.hpp"
#include "shell/app.hpp"
#include "updater/source.hpp"

namespace app {

// Where the shown account view sits: logical pixels of the main window's
// client area. Replaced whole by each set_zalo_viewport.
struct ZaloViewport {
  std::string account_id;
  double x = 0, y = 0, w = 0, h = 0;
  bool visible = false;
};

// An account view whose page failed to load, while the view loads its start
// page again by itself.
struct PageLoadFailure {
  std::uint64_t episode = 0;     // one run of failed loads in a row
  std::uint32_t failures = 0;    // failed loads in this run
  std::string url;               // the address that failed
  std::string reason;            // what went wrong, in Vietnamese
  std::string detail;            // the engine's own words, or empty
  std::optional<std::int64_t> reload_at_ms; // monotonic time of the next load; none while one is under way
};
// The main document of one account view: the page it starts on, and the
// failure of that page's site while there is one.
struct PageLoadState {
  std::string start_url;
  bool facebook = false;
  std::optional<PageLoadFailure> failure;
};

// The answer a page gives to one bridge call: its data, or its error text.
using BridgeReply = std::expected<runtime::json, std::string>;
using BridgeSlot = std::shared_ptr<runtime::ReplySlot<BridgeReply>>;
// One outstanding bridge call: the view it was sent to and its reply slot.
struct PendingCall {
  std::string label;
  BridgeSlot slot;
};

// What the process runs on: injected so tests can drive time and the shell.
struct Seams {
  shell::App& app;
  runtime::Runtime& rt;
  const runtime::WallClock& wall;
  const runtime::MonoClock& mono;
  runtime::Sleeper& sleeper;
};

struct AppState {
  AppState(db::Connection conn, Seams s)
      : gate(s.wall), db(std::move(conn)), app(s.app), rt(s.rt), wall(s.wall), mono(s.mono), sleeper(s.sleeper) {}
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The hold on the data folder, taken before the database was opened. First
  // member, so it is let go of last, after the connection has closed.
  runtime::files::ExclusiveLock data_dir_lock;

  // The per-account automation gate.
  queue::AccountGate gate;
  // Accounts whose background work waits for their page.
  queue::PageHolds page_holds;

  // The single SQLite connection of the process.
  runtime::Guarded<db::Connection> db;
  // Bridge calls waiting for their page's answer, by request id.
  runtime::Guarded<std::unordered_map<std::string, PendingCall>> bridge_pending;
  // Placement of the shown account view; empty at start.
  runtime::Guarded<std::optional<ZaloViewport>> viewport;
  // Main-document loads of the open account views, by account id.
  runtime::Guarded<std::map<std::string, PageLoadState, std::less<>>> page_loads;
  // Export control: cancel request (awaitable, so that a waiting export
  // ends as soon as it is set) and the one-export-at-a-time slot.
  runtime::AsyncFlag export_cancel;
  std::atomic<bool> export_running{false};
  // Where updates come from and which file they replace.
  updater::Source update_source = updater::product_source();

  // ---- seams
  shell::App& app;
  runtime::Runtime& rt;
  const runtime::WallClock& wall;
  const runtime::MonoClock& mono;
  runtime::Sleeper& sleeper;

  // Runs f(connection) under the database lock and returns its result.
  template <class F>
    requires std::invocable<F, db::Connection&>
  auto with_db(F&& f) -> std::invoke_result_t<F, db::Connection&> {
    return db.with(std::forward<F>(f));
  }

  // Current time in whole Unix seconds from the injected wall clock.
  std::int64_t now_secs() const { return wall.now_secs(); }
};

} // namespace app
