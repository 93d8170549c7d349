// GTK application, windows and web views.
#include "shell_gtk/shell.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <sodium.h>

#include "runtime/files.hpp"
#include "runtime/log.hpp"
#include "runtime/text.hpp"
#include "shell_gtk/tray.hpp"

namespace shell_gtk {
namespace {

// Identity of the event-loop thread, written by run_loop and compared in on_main_thread. The
// widgets, views_ and the posted handlers belong to that thread; other threads read the copies
// guarded by mu_ (urls_, main_size_, monitor_, main_exists_) instead, because GTK and WebKit
// objects must not be touched from them.
std::thread::id g_main_thread;

auto logger() { return runtime::log::get("shell"); }

// Runs once: G_SOURCE_REMOVE keeps GLib from calling it again. The function object is not deleted
// here, because GLib hands it to free_posted afterwards and a second delete would corrupt the
// heap.
gboolean run_posted(gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  (*f)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// 24 random bytes become 48 hex digits, and with the terminating zero the buffer holds 24 * 2 + 1
// = 49 chars. The constructor's sodium_init has to come before this.
std::string random_token() {
  unsigned char b[24];
  randombytes_buf(b, sizeof b);
  char hex[sizeof b * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  return hex;
}

} // namespace

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// On the loop thread f runs inline, so its effects are in place when post returns. From another
// thread, while the loop is running, f is queued and post returns before it has run; anything f
// captures must therefore be held by value or outlive the queue. The heap copy belongs to GLib
// until free_posted deletes it.
void post(std::function<void()> f) {
  if (on_main_thread()) {
    f();
    return;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(f)),
                             free_posted);
}

// Signal trampolines.
struct Callbacks {
  static void activate(GApplication*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (s->activated_) {
      // A second launch reached us: hand it to the core.
      if (s->second_instance_) s->second_instance_();
      return;
    }
    // Set before setup_ runs, so a later activate takes the second-instance branch whatever setup_
    // returned. The monitor mirror is filled first so that setup_ can already ask for the primary
    // monitor when it sizes or places things.
    s->activated_ = true;
    s->update_monitor_mirror();
    auto r = s->setup_(*s);
    if (!r) {
      // A failed start ends the process as a failed start of the shell does:
      // the error on stderr and the exit status 101.
      std::fprintf(stderr, "error while running the application: %s\n", r.error().c_str());
      s->exit_code_ = 101;
      // Quitting makes g_application_run return 0, and run_loop then puts exit_code_ in its place,
      // so the process ends with 101.
      g_application_quit(G_APPLICATION(s->gapp_));
    }
  }

  // TRUE stops GTK's default handling, which would destroy the window. With no handler set, or one
  // that returns false, the window is destroyed and main_destroyed cleans up after it.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (s->on_close_ && s->on_close_()) return TRUE; // the close is cancelled
    return FALSE;
  }

  // The web views die with the window that contains them, so their pointers in views_ must go too.
  // Clearing urls_ makes later calls by label answer "not found", and closures already queued find
  // no view and do nothing. With main_ null, create_main_window may be called again.
  static void main_destroyed(GtkWidget*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    s->main_ = nullptr;
    s->overlay_ = nullptr;
    s->views_.clear();
    std::lock_guard lock(s->mu_);
    s->main_exists_ = false;
    s->main_size_.reset();
    s->urls_.clear();
  }

  static gboolean configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Shell*>(self)->update_size_mirror();
    return FALSE;
  }

  static void uri_changed(WebKitWebView* web, GParamSpec*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    for (auto& [label, v] : s->views_)
      if (v.web == web) {
        const char* uri = webkit_web_view_get_uri(web);
        s->set_url_mirror(label, uri ? uri : "");
      }
  }

  // Places an account view from the bounds kept in its View; FALSE leaves the child to
  // GtkOverlay's own placement. Fractions are cut off and sizes are held to at least one pixel:
  // bounds of x 10.7, y 20, w 0.4, h 300 give x 10, y 20, width 1, height 300.
  static gboolean child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* alloc, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    for (auto& [label, v] : s->views_)
      if (GTK_WIDGET(v.web) == widget && label != "ui") {
        alloc->x = static_cast<int>(v.bounds.x);
        alloc->y = static_cast<int>(v.bounds.y);
        alloc->width = std::max(1, static_cast<int>(v.bounds.w));
        alloc->height = std::max(1, static_cast<int>(v.bounds.h));
        return TRUE;
      }
    return FALSE;
  }

  static void load_changed(WebKitWebView* web, WebKitLoadEvent ev, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (ev == WEBKIT_LOAD_COMMITTED) {
      // The main document arrived: tell the core with its HTTP status.
      auto* v = s->view_by_web(web);
      if (!v) return;
      const char* uri = webkit_web_view_get_uri(web);
      shell::PageLoad load;
      load.label = v->label;
      load.url = uri ? uri : "";
      // Both halves are needed: the flag describes the last navigation asked for, which may be a
      // sub-frame's. If the user clicks a link to A and a frame asks for B before A commits,
      // nav_uri is B, and the commit of A is not counted as the user's.
      load.user_started = v->nav_by_user && v->nav_uri == load.url;
      if (WebKitWebResource* res = webkit_web_view_get_main_resource(web))
        if (WebKitURIResponse* resp = webkit_web_resource_get_response(res))
          load.http_status = static_cast<int>(webkit_uri_response_get_status_code(resp));
      s->report_page_load(web, load);
    } else if (ev == WEBKIT_LOAD_FINISHED) {
      const char* uri = webkit_web_view_get_uri(web);
      logger()->debug("page loaded: {}", uri ? uri : "");
    }
  }

  // TRUE tells WebKit the failure was handled, so its own error page is not shown over ours.
  // FALSE, for an ignored failure, an unknown view or a handler that gave no page, leaves WebKit
  // to its default.
  static gboolean load_failed(WebKitWebView* web, WebKitLoadEvent, char* uri, GError* err, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    logger()->warn("page load failed: {}: {} ({} {})", uri ? uri : "", err ? err->message : "",
                   err ? g_quark_to_string(err->domain) : "", err ? err->code : 0);
    const auto failure = load_failure(err);
    auto* v = s->view_by_web(web);
    if (!failure || !v) return FALSE; // cancelled or refused by policy: nothing to tell
    shell::PageLoad load;
    load.label = v->label;
    load.url = uri ? uri : "";
    load.failure = *failure;
    load.detail = err && err->message ? err->message : "";
    load.user_started = v->nav_by_user && v->nav_uri == load.url;
    // Our own page in place of the engine's error page.
    return s->report_page_load(web, load) ? TRUE : FALSE;
  }

  // What a load failure was, or none for a load that was cancelled (another
  // load took its place) or stopped by a policy decision (a download, a
  // refused navigation).
  static std::optional<shell::PageLoad::Failure> load_failure(const GError* err) {
    using F = shell::PageLoad::Failure;
    if (!err) return F::other;
    // Error codes have a meaning only within their domain, as the same number can occur in
    // several, so each test looks at the domain first. Network errors of WebKit other than a
    // cancelled load fall through to "other" at the end.
    if (err->domain == WEBKIT_NETWORK_ERROR && err->code == WEBKIT_NETWORK_ERROR_CANCELLED) return std::nullopt;
    if (err->domain == WEBKIT_POLICY_ERROR || err->domain == WEBKIT_DOWNLOAD_ERROR) return std::nullopt;
    if (err->domain == G_RESOLVER_ERROR) return F::name_not_resolved;
    if (err->domain == G_TLS_ERROR) return F::tls;
    if (err->domain == G_IO_ERROR) {
      switch (err->code) {
        case G_IO_ERROR_CONNECTION_REFUSED: return F::connection_refused;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE: return F::network_unreachable;
        case G_IO_ERROR_TIMED_OUT: return F::timed_out;
        // A missing host can be reported by GIO as well as by the resolver; both give the same
        // failure, so the core need not know which layer noticed it.
        case G_IO_ERROR_HOST_NOT_FOUND: return F::name_not_resolved;
        default: return F::other;
      }
    }
    return F::other;
  }

  // Account views: the last navigation asked for and whether the user started
  // it in the page (a click, a form, back or forward). Sub-frames ask too, so
  // a load counts as the user's only when its address is the one asked for.
  // Decides nothing.
  static gboolean account_decide_policy(WebKitWebView* web, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
    // Returning FALSE on each path leaves the verdict to WebKit. What this handler adds is the
    // record in the View, which load_changed and load_failed compare later with the address that
    // was loaded or failed.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* v = static_cast<Shell*>(self)->view_by_web(web);
    if (!action || !v) return FALSE;
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    const auto kind = webkit_navigation_action_get_navigation_type(action);
    v->nav_uri = uri ? uri : "";
    v->nav_by_user = webkit_navigation_action_is_user_gesture(action) || kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                     kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                     kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    return FALSE;
  }

  // Only logs. The view stays in views_ and urls_, so its label remains taken and calls by label
  // still reach it.
  static void process_terminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    for (auto& [label, v] : s->views_)
      if (v.web == web)
        logger()->warn("web process of {} ended ({})", label,
                       reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended");
  }

  // The ui view stays on the program's own pages: any navigation elsewhere
  // (a link, a script, a dropped file) and every new window is refused.
  static gboolean ui_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    const std::string target = uri ? uri : "";
    // A new-window request fails this test even for one of our own addresses, since the type is
    // checked as well. TRUE after use or ignore tells WebKit that the decision has been made.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && config::is_own_origin(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    logger()->warn("ui view: navigation to {} refused", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void monitors_changed(GdkScreen*, gpointer self) { static_cast<Shell*>(self)->update_monitor_mirror(); }
};

Shell::Shell(int, char** argv) : argv0_(argv && argv[0] ? argv[0] : "quorvane") {
  // Without a GPU render node WebKit's DMA-BUF renderer paints nothing (virtual
  // displays, some VMs); the shared-memory path works everywhere. Set before
  // any web process starts, so they inherit it.
  std::error_code ec;
  bool render_node = false;
  // With the error_code overload a missing /dev/dri yields an empty range instead of an exception,
  // so render_node stays false and the fallback is chosen.
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().starts_with("renderD")) render_node = true;
  // The last argument, FALSE, keeps a value the user has already set in the environment.
  if (!render_node) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (sodium_init() < 0) logger()->warn("libsodium init failed");
  data_dir_ = std::filesystem::path(g_get_user_data_dir()) / std::string(config::kIdentifier);
}

Shell::~Shell() = default;

// ---- driver

void Shell::assemble(std::function<void()> second_instance) {
  second_instance_ = std::move(second_instance);
  // Single instance rides on the session bus; without one the program still
  // starts, as a lone instance.
  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    logger()->warn("no session bus ({}): single instance, tray and notifications are off",
                   err ? err->message : "unknown");
    g_clear_error(&err);
    flags = G_APPLICATION_NON_UNIQUE;
  } else {
    // The connection was opened just to learn whether there is a bus. GApplication gets its own
    // reference when it registers, so this one is given back.
    g_object_unref(bus);
  }
  gapp_ = gtk_application_new(std::string(config::kIdentifier).c_str(), flags);
  g_signal_connect(gapp_, "activate", G_CALLBACK(Callbacks::activate), this);
  // File dialogs, opener, notifications, start at login and power inhibit are
  // served by this class directly (GtkFileChooserNative, GIO, libnotify,
  // XDG autostart, D-Bus).
}

std::expected<void, std::string> Shell::build_context() {
  try {
    ctx_ = config::generated_context(config::embedded_assets());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

int Shell::run_loop(std::function<std::expected<void, std::string>(shell::App&)> setup) {
  // Must be set before g_application_run: activate runs setup_ inside that call, and
  // create_main_window, create_ui_view and build_tray refuse to work unless on_main_thread is
  // true.
  g_main_thread = std::this_thread::get_id();
  setup_ = std::move(setup);
  // The application sees the program name and no further arguments, so GApplication parses no
  // command line.
  char* args[] = {argv0_.data(), nullptr};
  int rc = g_application_run(G_APPLICATION(gapp_), 1, args);
  if (rc == 0) rc = exit_code_;
  if (!restart_program_.empty()) {
    // Let go of the single-instance name first (a synchronous call, so the
    // bus has dropped it before the new program asks for it); exec keeps the
    // process id, and the windows and web processes go with the old image.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp_))) {
      // The reply is not examined and the wait is capped at two seconds: the restart goes ahead
      // even if the bus does not answer.
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", std::string(config::kIdentifier).c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    std::string prog = restart_program_.string();
    char* new_args[] = {prog.data(), nullptr};
    ::execv(prog.c_str(), new_args);
    // Reached only when execv failed, since on success it does not return. The old process then
    // ends normally, but with a nonzero status, so that a failed restart does not look like a
    // clean exit.
    logger()->error("restart: cannot start {}: {}", prog, std::strerror(errno));
    if (rc == 0) rc = 1;
  }
  return rc;
}

// ---- mirrors

void Shell::set_url_mirror(const std::string& label, const std::string& url) {
  std::lock_guard lock(mu_);
  // Updates a known label but never adds one. Labels are entered when a view is created and erased
  // by close_webview before the widget is gone; a late address change in between would otherwise
  // bring the closed label back and make has_webview true again.
  if (urls_.count(label)) urls_[label] = url;
}

void Shell::update_monitor_mirror() {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
  // Some displays name no primary monitor; the first one stands in for it. With no monitor at all,
  // info stays empty and clears the mirror.
  if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  std::optional<shell::MonitorInfo> info;
  if (m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int scale = gdk_monitor_get_scale_factor(m);
    if (scale < 1) scale = 1;
    // GDK gives the geometry in logical pixels, while the mirror holds device pixels: 1280 x 720
    // at scale 2 is stored as 2560 x 1440 with scale 2.0. main_size_, by contrast, stays in
    // logical pixels.
    info = shell::MonitorInfo{static_cast<std::uint32_t>(g.width * scale), static_cast<std::uint32_t>(g.height * scale),
                              static_cast<double>(scale)};
  }
  std::lock_guard lock(mu_);
  monitor_ = info;
}

void Shell::update_size_mirror() {
  if (!main_) return;
  int w = 0, h = 0;
  gtk_window_get_size(main_, &w, &h);
  std::lock_guard lock(mu_);
  main_size_ = shell::Size{static_cast<double>(w), static_cast<double>(h)};
}

// ---- windows

std::expected<void, std::string> Shell::create_main_window(const std::string& title, shell::Size inner) {
  if (!on_main_thread()) return std::unexpected("create_main_window: not on the event-loop thread");
  if (main_) return std::unexpected("window main already exists");
  // An application window is registered with gapp_, and GtkApplication keeps the loop running
  // while it has a window. Hiding the window therefore does not end the program, but destroying
  // the last one does unless something else holds the application.
  GtkWidget* win = gtk_application_window_new(gapp_);
  main_ = GTK_WINDOW(win);
  gtk_window_set_title(main_, title.c_str());
  gtk_window_set_default_size(main_, static_cast<int>(inner.width), static_cast<int>(inner.height));
  if (ctx_ && ctx_->default_window_icon) {
    const auto& png = ctx_->default_window_icon->png;
    // The stream borrows the PNG bytes without copying or freeing them, which is fine because the
    // pixbuf is fully decoded before the stream is released.
    GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GError* err = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_stream(in, nullptr, &err);
    g_object_unref(in);
    if (pb) {
      gtk_window_set_icon(main_, pb);
      gtk_window_set_default_icon(pb);
      g_object_unref(pb);
    } else {
      logger()->warn("failed to load the default window icon from the application icon resource: {}",
                     err ? err->message : "unknown");
      g_clear_error(&err);
    }
  }
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(overlay_));
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(Callbacks::child_position), this);
  g_signal_connect(win, "delete-event", G_CALLBACK(Callbacks::delete_event), this);
  g_signal_connect(win, "destroy", G_CALLBACK(Callbacks::main_destroyed), this);
  g_signal_connect(win, "configure-event", G_CALLBACK(Callbacks::configure), this);
  if (GdkScreen* scr = gdk_screen_get_default())
    g_signal_connect(scr, "monitors-changed", G_CALLBACK(Callbacks::monitors_changed), this);
  gtk_widget_show_all(win);
  {
    // From here on create_webview accepts calls from other threads. overlay_ is already set, so
    // the views they queue have a place to go. The requested size is stored first and then
    // replaced by what GTK reports.
    std::lock_guard lock(mu_);
    main_exists_ = true;
    main_size_ = inner;
  }
  update_size_mirror();
  return {};
}

std::expected<void, std::string> Shell::create_ui_view() {
  if (!on_main_thread()) return std::unexpected("create_ui_view: not on the event-loop thread");
  if (!main_ || !overlay_) return std::unexpected("window main does not exist");
  if (views_.count("ui")) return std::unexpected("webview ui already exists");
  auto data = data_dir_ / "webview-ui";
  auto cache = std::filesystem::path(g_get_user_cache_dir()) / std::string(config::kIdentifier) / "webview-ui";
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  // The scheme handler must be on the context before the first load, because the index page
  // requested at the end is one of the program's own addresses.
  register_app_scheme(*this, ctx);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const char* console = g_getenv("QUORVANE_WEB_CONSOLE");
  if (console && std::strcmp(console, "1") == 0) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                           "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ctx);
  View v{"ui", web, ucm, {}, ""};
  views_["ui"] = v;
  {
    // The empty entry has to exist before loading starts, as set_url_mirror ignores labels it does
    // not know.
    std::lock_guard lock(mu_);
    urls_["ui"] = "";
  }
  install_ui_channel(*this, ucm);
  g_object_unref(ucm); // the view keeps it
  g_signal_connect(web, "decide-policy", G_CALLBACK(Callbacks::ui_decide_policy), this);
  watch_view(web);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(web)); // main child: fills the window
  gtk_widget_show(GTK_WIDGET(web));
  // Loading comes last, once the message channel, the policy check and the load signals are
  // connected; a load started earlier could pass them by.
  webkit_web_view_load_uri(web, (std::string(config::kOwnOrigin) + "/index.html").c_str());
  return {};
}

void Shell::watch_view(WebKitWebView* web) {
  g_signal_connect(web, "notify::uri", G_CALLBACK(Callbacks::uri_changed), this);
  g_signal_connect(web, "load-changed", G_CALLBACK(Callbacks::load_changed), this);
  g_signal_connect(web, "load-failed", G_CALLBACK(Callbacks::load_failed), this);
  g_signal_connect(web, "web-process-terminated", G_CALLBACK(Callbacks::process_terminated), this);
}

// The pointer leads into views_ and is good until that entry is erased, so it should not be kept
// beyond the current callback. Null means the view has already been taken out, for example by
// destroy_view.
Shell::View* Shell::view_by_web(WebKitWebView* web) {
  for (auto& [_, v] : views_)
    if (v.web == web) return &v;
  return nullptr;
}

bool Shell::report_page_load(WebKitWebView* web, const shell::PageLoad& load) {
  // Returns true only if the handler supplied a page and its load was started. That page commits
  // like any other and comes back here through load_changed, so a handler that answered every load
  // with a page would keep reloading without end.
  if (!on_page_load_) return false;
  auto page = on_page_load_(load);
  if (!page) return false;
  // No base address: the document has a blank origin of its own, so neither
  // the account script nor the site's cookies reach it.
  webkit_web_view_load_html(web, page->c_str(), nullptr);
  return true;
}

Shell::View* Shell::view_by_ucm(WebKitUserContentManager* ucm) {
  for (auto& [_, v] : views_)
    if (v.ucm == ucm) return &v;
  return nullptr;
}

Shell::View* Shell::view(const std::string& label) {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : &it->second;
}

// Looks in urls_ and not in views_, so it may be called from any thread. For an account view it is
// true from the moment create_webview reserves the label, which can be before the widget exists.
bool Shell::has_webview(const std::string& label) {
  std::lock_guard lock(mu_);
  return urls_.count(label) > 0;
}

std::vector<std::string> Shell::webview_labels() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, _] : urls_) out.push_back(k);
  return out;
}

std::string Shell::webview_url(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = urls_.find(label);
  return it == urls_.end() ? std::string() : it->second;
}

std::expected<void, std::string> Shell::create_webview(const shell::WebViewSpec& spec) {
  {
    std::lock_guard lock(mu_);
    if (!main_exists_) return std::unexpected("window main does not exist");
    if (urls_.count(spec.label)) return std::unexpected("a webview with label `" + spec.label + "` already exists");
    // The label is reserved under the same lock as the check, so two threads asking for the same
    // label cannot both succeed. Success means the view is reserved and queued; a page that fails
    // to load is reported later through the page-load handler.
    urls_[spec.label] = "";
  }
  std::string token = random_token();
  post([this, spec, token] { create_account_view(spec, token); });
  return {};
}

void Shell::create_account_view(const shell::WebViewSpec& spec, const std::string& token) {
  if (!overlay_) return;
  {
    std::lock_guard lock(mu_);
    if (!urls_.count(spec.label)) return; // closed before it was built
  }
  // One context per view: its own profile (cookies in SQLite, storage, cache)
  // and its own web process, sandboxed since it shows remote pages.
  auto data = spec.profile_dir;
  auto cache = spec.profile_dir / "cache";
  (void)runtime::files::create_private_dirs(data);
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Without this the cookies would live in memory and a login would be lost when the program ends.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(mgr),
                                               (data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  // Has to be set before the context starts its first web process; WebKit does not allow the
  // sandbox to be switched afterwards.
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The token is built into the script here and also kept in the View below, so both ends of the
  // bridge hold the same value. It is drawn anew for each view.
  const std::string script = spec.init_script.empty() ? std::string() : wrap_bridge_script(spec.init_script, token);
  if (!script.empty()) {
    // Injected at document start, so it runs ahead of the page's own scripts, and in the top frame
    // only, so embedded frames do not get the bridge.
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!spec.user_agent.empty()) webkit_settings_set_user_agent(settings, spec.user_agent.c_str());
  // spec.browser_args: WebKit takes no extra browser arguments.
  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                           "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ctx);
  // Entered before the channel and signals are connected, because their handlers find the view
  // through this map.
  views_[spec.label] = View{spec.label, web, ucm, spec.bounds, token};
  install_bridge_channel(*this, ucm);
  g_object_unref(ucm);
  watch_view(web);
  g_signal_connect(web, "decide-policy", G_CALLBACK(Callbacks::account_decide_policy), this);
  gtk_overlay_add_overlay(overlay_, GTK_WIDGET(web));
  gtk_widget_show(GTK_WIDGET(web));
  webkit_web_view_load_uri(web, spec.url.c_str());
}

std::expected<void, std::string> Shell::set_webview_bounds(const std::string& label, const shell::Rect& r) {
  // This check gives the caller an error at once, but the view may still be closed before the
  // closure runs, hence the second lookup there, which then quietly does nothing. A view that is
  // queued but not yet built is found, as its creation was queued earlier.
  if (!has_webview(label)) return std::unexpected("webview `" + label + "` not found");
  post([this, label, r] {
    if (auto* v = view(label)) {
      v->bounds = r;
      // Nothing moves when the bounds are stored; the resize makes the overlay ask child_position
      // again, which reads them.
      if (overlay_) gtk_widget_queue_resize(GTK_WIDGET(overlay_));
    }
  });
  return {};
}

std::expected<void, std::string> Shell::show_webview(const std::string& label) {
  if (!has_webview(label)) return std::unexpected("webview `" + label + "` not found");
  post([this, label] {
    if (auto* v = view(label)) {
      gtk_widget_show(GTK_WIDGET(v->web));
      // Position -1 puts the view last in the overlay's order, on top of the other account views.
      // The ui view is the overlay's main child and not one of its overlays, so it has no place in
      // that order.
      if (overlay_ && label != "ui") gtk_overlay_reorder_overlay(overlay_, GTK_WIDGET(v->web), -1);
    }
  });
  return {};
}

void Shell::destroy_view(const std::string& label) {
  auto it = views_.find(label);
  if (it == views_.end()) return;
  GtkWidget* w = GTK_WIDGET(it->second.web);
  // The entry goes first so that signals sent while the widget is being destroyed no longer find
  // the view. The widget pointer is copied beforehand because erasing invalidates the iterator.
  views_.erase(it);
  gtk_widget_destroy(w);
}

std::expected<void, std::string> Shell::close_webview(const std::string& label) {
  {
    std::lock_guard lock(mu_);
    // The label is free as soon as this returns, while the widget goes later on the loop thread. A
    // creation still in the queue sees the missing label and gives up.
    if (!urls_.erase(label)) return std::unexpected("webview `" + label + "` not found");
  }
  post([this, label] { destroy_view(label); });
  return {};
}

std::expected<void, std::string> Shell::eval(const std::string& label, const std::string& script) {
  if (!has_webview(label)) return std::unexpected("webview `" + label + "` not found");
  // Fire and forget: without a callback, neither the script's result nor an exception in it gets
  // back. An empty return means just that the label was known.
  post([this, label, script] {
    if (auto* v = view(label))
      webkit_web_view_evaluate_javascript(v->web, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

std::expected<void, std::string> Shell::load_url(const std::string& label, const std::string& url) {
  if (!has_webview(label)) return std::unexpected("webview `" + label + "` not found");
  post([this, label, url] {
    if (auto* v = view(label)) webkit_web_view_load_uri(v->web, url.c_str());
  });
  return {};
}

void Shell::set_page_load_handler(std::function<std::optional<std::string>(const shell::PageLoad&)> on_load) {
  // Stored through post so that the handler is written and called on the same thread and needs no
  // lock. The lambda is mutable so that f can be moved out of it.
  post([this, f = std::move(on_load)]() mutable { on_page_load_ = std::move(f); });
}

std::expected<void, std::string> Shell::emit(const std::string& event, const runtime::json& payload) {
  // Events go to the ui view only; the payload is written as JSON.
  std::string script = "window.__QUORVANE__&&window.__QUORVANE__.__emit(" + runtime::text::js_string(event) + "," +
                       runtime::dump(payload) + ")";
  // The && guard makes the script do nothing while the page has not yet set up its object, so an
  // event sent that early is lost although the call succeeds.
  return eval("ui", script);
}

void Shell::set_main_close_handler(std::function<bool()> on_close_request) {
  post([this, f = std::move(on_close_request)]() mutable { on_close_ = std::move(f); });
}

bool Shell::tray_shown() { return tray_shown_.load(); }

std::optional<shell::MonitorInfo> Shell::primary_monitor() {
  // On the loop thread the value is refreshed first; elsewhere the last mirrored one is returned,
  // since GDK may not be asked from there. The refresh must come before the lock because it takes
  // mu_ itself.
  if (on_main_thread()) update_monitor_mirror();
  std::lock_guard lock(mu_);
  return monitor_;
}

bool Shell::has_main_window() {
  std::lock_guard lock(mu_);
  return main_exists_;
}

std::optional<shell::Size> Shell::main_inner_size() {
  if (on_main_thread()) update_size_mirror();
  std::lock_guard lock(mu_);
  return main_size_;
}

void Shell::main_show() {
  // main_ is tested inside the closure, not before posting, because the window can be destroyed
  // while the closure waits. The other window actions below follow the same pattern.
  post([this] {
    if (main_) gtk_widget_show(GTK_WIDGET(main_));
  });
}

void Shell::main_hide() {
  post([this] {
    if (main_) gtk_widget_hide(GTK_WIDGET(main_));
  });
}

void Shell::main_minimize() {
  post([this] {
    if (main_) gtk_window_iconify(main_);
  });
}

void Shell::main_unminimize() {
  post([this] {
    if (main_) gtk_window_deiconify(main_);
  });
}

void Shell::main_focus() {
  post([this] {
    if (main_) gtk_window_present(main_);
  });
}

std::filesystem::path Shell::app_data_dir() { return data_dir_; }

void Shell::exit(int code) {
  // Quitting ends the loop without a delete-event, so the close handler is not asked and cannot
  // hold the exit up.
  post([this, code] {
    exit_code_ = code;
    if (gapp_) g_application_quit(G_APPLICATION(gapp_));
  });
}

void Shell::restart(const std::filesystem::path& program) {
  post([this, program] {
    // Only notes the program and ends the loop; run_loop does the exec once g_application_run has
    // returned. An empty path there means no restart, so the call would amount to a plain exit.
    restart_program_ = program;
    if (gapp_) g_application_quit(G_APPLICATION(gapp_));
  });
}

} // namespace shell_gtk
