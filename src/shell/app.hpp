#pragma once
// The desktop shell as the core sees it. The GTK shell (src/shell_gtk) is the
// product's implementation; tests use the fake shell of tests/support.
//
// Threading: every call may be made from any thread. The GTK implementation
// posts the work to the main thread and never blocks a caller on it, except
// where a call returns a value (those are answered from state the shell keeps
// current, or by a short hop to the main thread when the caller is not on it).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/json.hpp"

namespace shell {

// Logical-pixel rectangle in the main window's client area.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct MonitorInfo {
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0; // physical pixels
  double scale = 1.0;       // scale factor
};

struct Size {
  double width = 0;
  double height = 0;
};

// What an account web view is created with.
struct WebViewSpec {
  std::string label;                 // "zalo-{accountId}"
  std::string url;                   // start page
  std::filesystem::path profile_dir; // cookies, storage, cache of this view
  std::string user_agent;            // empty: the engine's own
  std::string init_script;           // top frame, document start, every load
  std::string browser_args;          // kept for the record; WebKit has none
  Rect bounds;
};

// Tray icon and its menu (one icon, built once by the setup step).
struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TraySpec {
  std::string id;      // "main"
  std::string tooltip; // "Quorvane"
  std::vector<TrayMenuItem> items;
};

// A pointer event on the tray icon.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

// How the main document of a web view ended: it arrived (committed), or its
// load failed before any document of it could be shown. Loads of sub-frames
// and sub-resources are not reported.
struct PageLoad {
  // Why a load failed, as far as the engine tells.
  enum class Failure {
    none,               // the document arrived (see http_status)
    name_not_resolved,  // the host name could not be resolved
    connection_refused, // nothing listens at the address
    network_unreachable,// no route to the network or host
    timed_out,          // no answer in time
    tls,                // the secure connection could not be made or trusted
    other,              // any other network failure
  };
  std::string label;
  std::string url;          // the address that arrived or failed
  Failure failure = Failure::none;
  std::string detail;       // the engine's own words for a failure
  int http_status = 0;      // status of the arrived document; 0 when unknown
  bool user_started = false; // the user started this navigation in the page
};

class App {
 public:
  virtual ~App() = default;

  // ---- web views by label (the main window is "main", its UI view "ui")
  virtual bool has_webview(const std::string& label) = 0;
  virtual std::vector<std::string> webview_labels() = 0;
  // Creates a child web view of the main window. Fails with a text when the
  // main window does not exist or the engine refuses.
  virtual std::expected<void, std::string> create_webview(const WebViewSpec& spec) = 0;
  virtual std::expected<void, std::string> set_webview_bounds(const std::string& label, const Rect& r) = 0;
  virtual std::expected<void, std::string> show_webview(const std::string& label) = 0;
  virtual std::expected<void, std::string> close_webview(const std::string& label) = 0;
  // The page address the view shows now (empty when unknown).
  virtual std::string webview_url(const std::string& label) = 0;
  // Evaluates a script in the view without waiting for it. Fails when the
  // view does not exist.
  virtual std::expected<void, std::string> eval(const std::string& label, const std::string& script) = 0;
  // Starts loading `url` as the view's main document. Fails when the view
  // does not exist.
  virtual std::expected<void, std::string> load_url(const std::string& label, const std::string& url) = 0;
  // Told how every main-document load of every web view ended, on the
  // event-loop thread (so it must be quick). A document it returns is shown
  // in the view in place of the engine's own error page or the failed page
  // (an HTML text on a blank origin, which runs no account script).
  // Cancelled loads (replaced by another load) are not reported.
  virtual void set_page_load_handler(std::function<std::optional<std::string>(const PageLoad&)> on_load) = 0;

  // ---- events to the UI view: name and payload (null for none)
  virtual std::expected<void, std::string> emit(const std::string& event, const runtime::json& payload) = 0;

  // ---- desktop
  virtual std::expected<void, std::string> notify(const std::string& title, const std::string& body) = 0;
  virtual void power_inhibit(bool keep_awake) = 0;
  virtual std::expected<bool, std::string> autostart_enabled() = 0;
  virtual std::expected<void, std::string> set_autostart(bool enabled) = 0;

  // ---- main window, UI view, tray (created once, by the setup step, on the
  // event-loop thread)
  // The top-level window "main" with this title and inner size (logical px).
  virtual std::expected<void, std::string> create_main_window(const std::string& title, Size inner) = 0;
  // The view "ui" filling "main" and following its size, showing the
  // embedded "index.html" of the application's own origin.
  virtual std::expected<void, std::string> create_ui_view() = 0;
  // Builds the tray icon and menu; the handlers run on the event-loop thread.
  virtual std::expected<void, std::string> build_tray(const TraySpec& spec,
                                                      std::function<void(const std::string& id)> on_menu,
                                                      std::function<void(const TrayIconEvent&)> on_icon) = 0;
  // Close request of "main": the handler returns true to cancel the close
  // (the shell then leaves the window to the handler), false to let it close
  // (the program ends with its last window).
  virtual void set_main_close_handler(std::function<bool()> on_close_request) = 0;
  // Whether a tray host shows the tray icon now: the item is registered with
  // a StatusNotifierWatcher that has a host. Follows hosts that come and go.
  virtual bool tray_shown() = 0;

  // ---- monitor and main window
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  virtual bool has_main_window() = 0;
  virtual std::optional<Size> main_inner_size() = 0; // logical pixels
  virtual void main_show() = 0;
  virtual void main_hide() = 0;
  virtual void main_minimize() = 0;
  virtual void main_unminimize() = 0;
  virtual void main_focus() = 0;

  // ---- process
  virtual std::filesystem::path app_data_dir() = 0;
  virtual void exit(int code) = 0;
  // Ends the event loop, then starts `program` in place of this process (the
  // restart after an installed update). Returns at once.
  virtual void restart(const std::filesystem::path& program) = 0;
};

} // namespace shell
