#pragma once
// The desktop side of the application: tray menu and icon, the main window's
// close-to-tray, pause/resume of all sending, the keep-awake thread and
// desktop notifications. Everything reaches the screen through shell::App.
#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "runtime/json.hpp"
#include "shell/app.hpp"

namespace app {
struct AppState;
}

namespace desktop {

// Set by the scheduler's tick when a send falls due soon; read by the
// keep-awake thread only.
extern std::atomic<bool> KEEP_AWAKE;

// ---- tray and main window
std::expected<void, std::string> build_tray(app::AppState& state);
void on_tray_menu_event(app::AppState& state, std::string_view id);
void on_tray_icon_event(app::AppState& state, const shell::TrayIconEvent& ev);
void show_main_window(app::AppState& state);
void set_sending_paused_all(app::AppState& state, bool paused);

enum class WindowEvent { CloseRequested, Other };
void install_main_window_handler(app::AppState& state);
// Whether the event was taken: with close-to-tray on, the close is cancelled
// and the window hidden, or minimised while no tray host shows the icon (a
// hidden window could not be brought back then).
bool on_main_window_event(app::AppState& state, WindowEvent ev);
// {"shown": bool}: whether a tray host shows the tray icon now.
runtime::ojson tray_status(app::AppState& state);

// ---- keep-awake
// Starts the thread "keep-awake" (once per process, never joined); it applies
// the flag every 15 s through the shell of the latest state.
void spawn_keep_awake_thread(app::AppState& state);
// Stops the keep-awake thread from using this shell (its state is going away).
void release_keep_awake_shell(shell::App& app);
[[noreturn]] void keep_awake_loop();
// One pass of the loop: applies KEEP_AWAKE through the shell's power inhibit
// when it differs from `applied`, logs "keep awake: {}" and updates `applied`.
void keep_awake_step(shell::App& app, bool& applied);

// ---- notifications
// Shows a notification when the application setting `notifications` is on
// (read afresh; unset counts as on). Shown on one serial executor; a failure
// is logged as "notification: {e}". Call without holding the database lock.
void notify(app::AppState& state, const std::string& title, const std::string& body);
// Waits until every notification handed to the executor has been shown or
// has failed (tests).
void wait_notifications_idle();

} // namespace desktop
