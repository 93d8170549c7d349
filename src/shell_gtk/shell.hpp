#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the GtkApplication (single
// instance), the window "main" with its GtkOverlay, the "ui" view on the
// app:// origin with its command channel, account views, tray (a
// StatusNotifierItem, tray.cpp), dialogs,
// opener, notifications, power inhibit and start at login.
//
// Threads: every GTK and WebKit call happens on the main thread. Calls from
// other threads are posted there (g_main_context_invoke_full) and never
// waited for; what they must answer at once comes from a mirror of the state
// kept under mu_.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/context.hpp"
#include "lib/api.hpp"
#include "shell/app.hpp"

namespace shell_gtk {

class Tray;

// Runs f on the main thread: at once when already there, else posted.
void post(std::function<void()> f);
bool on_main_thread();

class Shell final : public shell::App, public lib::ShellDriver {
 public:
  Shell(int argc, char** argv);
  ~Shell() override;

  // ---- lib::ShellDriver
  void assemble(std::function<void()> second_instance) override;
  std::expected<void, std::string> build_context() override;
  int run_loop(std::function<std::expected<void, std::string>(shell::App&)> setup) override;

  // ---- shell::App
  bool has_webview(const std::string& label) override;
  std::vector<std::string> webview_labels() override;
  std::expected<void, std::string> create_webview(const shell::WebViewSpec& spec) override;
  std::expected<void, std::string> set_webview_bounds(const std::string& label, const shell::Rect& r) override;
  std::expected<void, std::string> show_webview(const std::string& label) override;
  std::expected<void, std::string> close_webview(const std::string& label) override;
  std::string webview_url(const std::string& label) override;
  std::expected<void, std::string> eval(const std::string& label, const std::string& script) override;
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
                                              std::function<void(const std::string&)> on_menu,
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

  // ---- used by the channel code (main thread)
  struct View {
    std::string label;
    WebKitWebView* web = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    shell::Rect bounds;
    std::string token; // account views: the bridge token of this view
    // account views: the address of the last navigation asked for, and
    // whether the user started it in the page
    std::string nav_uri;
    bool nav_by_user = false;
  };
  View* view_by_ucm(WebKitUserContentManager* ucm);
  View* view_by_web(WebKitWebView* web);
  View* view(const std::string& label);
  const config::AppContext& context() const { return *ctx_; }
  GtkWindow* main_window() const { return main_; }
  GtkOverlay* overlay() const { return overlay_; }

 private:
  friend struct Callbacks;
  void set_url_mirror(const std::string& label, const std::string& url);
  void update_monitor_mirror();
  void update_size_mirror();
  void create_account_view(const shell::WebViewSpec& spec, const std::string& token);
  void destroy_view(const std::string& label);
  void watch_view(WebKitWebView* web);
  // Hands a main-document load to the core; true when the core's page is now
  // shown in its place.
  bool report_page_load(WebKitWebView* web, const shell::PageLoad& load);

  std::string argv0_;
  GtkApplication* gapp_ = nullptr;
  std::function<void()> second_instance_;
  std::function<std::expected<void, std::string>(shell::App&)> setup_;
  bool activated_ = false;
  int exit_code_ = 0;
  std::filesystem::path restart_program_; // main thread; set by restart()
  std::optional<config::AppContext> ctx_;
  std::filesystem::path data_dir_;

  // main thread only
  GtkWindow* main_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  std::map<std::string, View> views_;
  std::function<bool()> on_close_;
  std::function<std::optional<std::string>(const shell::PageLoad&)> on_page_load_;
  std::function<void(const std::string&)> on_tray_menu_;
  std::function<void(const shell::TrayIconEvent&)> on_tray_icon_;
  std::unique_ptr<Tray> tray_;
  bool tray_built_ = false;

  // mirror, any thread
  std::mutex mu_;
  std::map<std::string, std::string> urls_; // label -> current page address
  bool main_exists_ = false;
  std::optional<shell::Size> main_size_;
  std::optional<shell::MonitorInfo> monitor_;
  std::atomic<bool> tray_shown_{false}; // set by the tray as hosts come and go

  // power inhibit (keep-awake thread)
  std::mutex inhibit_mu_;
  std::string portal_handle_;
  int logind_fd_ = -1;
};

// The channel of the "ui" view and the bridge handler of account views
// (ui_channel.cpp).
void install_ui_channel(Shell& shell, WebKitUserContentManager* ucm);
void install_bridge_channel(Shell& shell, WebKitUserContentManager* ucm);
void register_app_scheme(Shell& shell, WebKitWebContext* ctx);
// The account view's init script wrapped around the bridge token.
std::string wrap_bridge_script(const std::string& init_script, const std::string& token);

} // namespace shell_gtk
