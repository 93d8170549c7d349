#pragma once
// The desktop shell for tests: records every call and keeps the state a real
// shell would (views by label, main window, autostart), without a display.
//
// By default there is a main window "main" titled "Quorvane" whose inner size
// is 1440x860 logical pixels, holding the UI view "ui", on a 1920x1080 monitor
// at scale 1; start at login is off. Creating the main window or the UI view
// again (as the setup step does) succeeds and takes the given title and size. Views hold no page unless a FakePage is attached to
// their label: evaluated scripts are then handed to the page, which answers
// bridge calls through the bridge-result hook.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.hpp"
#include "shell/app.hpp"
#include "support/fake_clock.hpp"
#include "support/recording_events.hpp"

namespace support {

// ---- bridge calls as a page receives them

struct BridgeCall {
  std::string id;
  std::string method;
  runtime::json params;
};

// Reads a bridge call script of the exact form
//   (function(){ if(!window.__za){ return; } window.__za.__handle(<id>, <method>, <params>); })();
// with id and method as JSON strings and params as JSON. Anything else: none.
std::optional<BridgeCall> parse_bridge_script(std::string_view script);

// How a fake page answers one call.
struct PageReply {
  enum class Kind { Value, Error, Silence };
  Kind kind = Kind::Silence;
  runtime::json value;     // Kind::Value
  std::string error;       // Kind::Error: the page's error text
  std::int64_t delay_ms = 0; // answered once the fake clock has moved this far

  static PageReply ok(runtime::json v = nullptr);
  static PageReply fail(std::string text);
  static PageReply silence();
  PageReply after_ms(std::int64_t ms) const;
};

class FakePage {
 public:
  using Handler = std::function<PageReply(const BridgeCall&)>;

  // Answers for one method (the last one set wins).
  FakePage& on(const std::string& method, PageReply reply);
  FakePage& on(const std::string& method, Handler handler);
  // Answer for methods without their own; by default the page's
  // "Error: unknown method {method}".
  FakePage& otherwise(Handler handler);

  // Every script evaluated in the view while this page was attached, and the
  // bridge calls among them, in order.
  std::vector<std::string> scripts() const;
  std::vector<BridgeCall> calls() const;
  std::vector<BridgeCall> calls(std::string_view method) const;

  // Used by the fake shell.
  PageReply receive(const std::string& script, const std::optional<BridgeCall>& call);

 private:
  mutable std::mutex mu_;
  std::map<std::string, Handler, std::less<>> handlers_;
  Handler fallback_;
  std::vector<std::string> scripts_;
  std::vector<BridgeCall> calls_;
};

// ---- recorded shell calls

struct ShellCall {
  std::string op;        // the App method, e.g. "create_webview", "eval", "emit"
  std::string subject;   // the label, event name or notification title ("" if none)
  runtime::json detail;  // the rest of the arguments
};

struct ViewState {
  shell::WebViewSpec spec;
  shell::Rect bounds;
  bool shown = false;
  std::string url;
  std::string shown_page; // the document the page-load handler last asked to show
};

struct Notification {
  std::string title;
  std::string body;
};

class FakeShell final : public shell::App {
 public:
  // An empty data directory means {temp}/quorvane-fake-shell.
  explicit FakeShell(std::filesystem::path data_dir = {});
  ~FakeShell() override;
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // ---- shell::App
  bool has_webview(const std::string& label) override;
  std::vector<std::string> webview_labels() override;
  std::expected<void, std::string> create_webview(const shell::WebViewSpec& spec) override;
  std::expected<void, std::string> set_webview_bounds(const std::string& label, const shell::Rect& r) override;
  std::expected<void, std::string> show_webview(const std::string& label) override;
  std::expected<void, std::string> close_webview(const std::string& label) override;
  std::string webview_url(const std::string& label) override;
  std::expected<void, std::string> eval(const std::string& label, const std::string& script) override;
  // Records the call and takes `url` as the view's address.
  std::expected<void, std::string> load_url(const std::string& label, const std::string& url) override;
  void set_page_load_handler(std::function<std::optional<std::string>(const shell::PageLoad&)> on_load) override;
  std::expected<void, std::string> emit(const std::string& event, const runtime::json& payload) override;
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override;
  void power_inhibit(bool keep_awake) override;
  std::expected<bool, std::string> autostart_enabled() override;
  std::expected<void, std::string> set_autostart(bool enabled) override;
  std::expected<void, std::string> create_main_window(const std::string& title, shell::Size inner) override;
  std::expected<void, std::string> create_ui_view() override;
  std::expected<void, std::string> build_tray(const shell::TraySpec& spec,
                                              std::function<void(const std::string& id)> on_menu,
                                              std::function<void(const shell::TrayIconEvent&)> on_icon) override;
  void set_main_close_handler(std::function<bool()> on_close_request) override;
  bool tray_shown() override;
  std::optional<shell::MonitorInfo> primary_monitor() override;
  bool has_main_window() override;
  std::optional<shell::Size> main_inner_size() override;
  void main_show() override;
  void main_hide() override;
  void main_minimize() override;
  void main_unminimize() override;
  void main_focus() override;
  std::filesystem::path app_data_dir() override;
  void exit(int code) override;
  void restart(const std::filesystem::path& program) override;

  // ---- set-up
  void set_monitor(std::optional<shell::MonitorInfo> m);
  // Without a main window, creating a view fails and the inner size is none.
  void set_main_window(bool exists);
  void set_main_inner_size(std::optional<shell::Size> s);
  void set_app_data_dir(std::filesystem::path dir);
  void set_autostart_state(bool enabled);
  // Whether a tray host shows the icon (by default one does).
  void set_tray_shown(bool shown);
  // The page address a view reports (as after a navigation).
  void set_webview_url(const std::string& label, std::string url);
  // Makes every later call of `op` (an App method returning a result) fail
  // with `text`; none restores success.
  void fail(const std::string& op, std::optional<std::string> text);
  // Forwards emitted events (after recording them).
  void set_emit_listener(std::function<void(const std::string&, const runtime::json&)> l);
  // Is told (label, script) of every script a view accepted, before any
  // attached page gets it.
  void set_eval_listener(std::function<void(const std::string&, const std::string&)> l);

  // ---- tray and window events, as the user would cause them
  std::optional<shell::TraySpec> tray() const;
  // Runs the tray handlers; false when no tray was built.
  bool click_tray_menu(const std::string& id);
  bool tray_icon_event(const shell::TrayIconEvent& ev);
  // The user closes "main": the close handler may keep it (returns false);
  // otherwise the window goes away (returns true).
  bool request_main_close();
  std::string main_title() const;

  // ---- page loads, as the engine would report them
  // Runs the page-load handler (none when there is none) and returns the
  // document it asked to show; the view's address becomes "about:blank"
  // when one is shown, else the load's address.
  std::optional<std::string> page_load(const shell::PageLoad& load);

  // ---- fake pages
  // Attaches a page to a label (replacing any earlier one) and returns it.
  std::shared_ptr<FakePage> attach_page(const std::string& label);
  std::shared_ptr<FakePage> page(const std::string& label) const;
  // Receives the page answers as the bridge_result command would:
  // (id, ok, data) with data the value, or the error text as a JSON string.
  using BridgeResultFn = std::function<void(const std::string& id, bool ok, const runtime::json& data)>;
  void on_bridge_result(BridgeResultFn fn);
  // The same with the label of the view that answered first (as the real
  // shell passes the calling view to the dispatcher).
  using BridgeResultFromFn =
      std::function<void(const std::string& label, const std::string& id, bool ok, const runtime::json& data)>;
  void on_bridge_result_from(BridgeResultFromFn fn);
  // Delayed page answers wait for this clock; without one they stay
  // unanswered.
  void use_clock(FakeClock& clock);
  // Page answers still waiting for the clock.
  std::size_t delayed_replies() const;

  // ---- what happened
  std::vector<ShellCall> calls() const;
  std::vector<ShellCall> calls(std::string_view op) const;
  std::optional<ViewState> view(const std::string& label) const;
  // Scripts evaluated per label, in order (all labels when empty).
  std::vector<std::string> evals(const std::string& label) const;
  RecordingEvents& events() { return events_; }
  std::vector<Notification> notifications() const;
  std::vector<bool> power_inhibits() const;
  bool main_visible() const;
  // Minimised (and not brought back since).
  bool main_minimized() const;
  std::optional<int> exit_code() const;
  // The programs restart() was asked to start, in order.
  std::vector<std::filesystem::path> restarts() const;
  void clear_calls();

 private:
  struct Delayed {
    std::int64_t due;
    std::string label;
    std::string id;
    PageReply reply;
  };
  void record(std::string op, std::string subject, runtime::json detail = nullptr);
  std::optional<std::string> failure(const std::string& op) const;
  void deliver(const std::string& label, const std::string& id, const PageReply& reply);
  void deliver_due();

  mutable std::mutex mu_;
  std::vector<ShellCall> calls_;
  std::map<std::string, ViewState> views_;
  std::vector<std::string> view_order_;
  std::map<std::string, std::shared_ptr<FakePage>> pages_;
  std::map<std::string, std::string> failures_;
  std::vector<std::pair<std::string, std::string>> evals_;
  std::vector<Notification> notifications_;
  std::vector<bool> power_;
  std::optional<shell::MonitorInfo> monitor_{shell::MonitorInfo{1920, 1080, 1.0}};
  bool main_exists_ = true;
  bool main_visible_ = true;
  bool main_minimized_ = false;
  bool tray_shown_ = true;
  std::optional<shell::Size> inner_{shell::Size{1440, 860}};
  std::filesystem::path data_dir_;
  bool autostart_ = false;
  std::string main_title_ = "Quorvane";
  std::optional<shell::TraySpec> tray_;
  std::function<void(const std::string&)> on_tray_menu_;
  std::function<void(const shell::TrayIconEvent&)> on_tray_icon_;
  std::function<bool()> on_main_close_;
  std::function<std::optional<std::string>(const shell::PageLoad&)> on_page_load_;
  std::optional<int> exit_code_;
  std::vector<std::filesystem::path> restarts_;
  std::function<void(const std::string&, const runtime::json&)> emit_listener_;
  std::function<void(const std::string&, const std::string&)> eval_listener_;
  BridgeResultFn bridge_result_;
  BridgeResultFromFn bridge_result_from_;
  FakeClock* clock_ = nullptr;
  int clock_listener_ = 0;
  std::vector<Delayed> delayed_;
  RecordingEvents events_;
};

} // namespace support
