// Tray (a StatusNotifierItem, tray.cpp), notifications (libnotify), power
// inhibit (D-Bus: desktop portal, else logind) and start at login (XDG
// autostart).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#ifdef QUORVANE_HAVE_NOTIFY
#include <libnotify/notify.h>
#endif

#include "runtime/files.hpp"
#include "runtime/log.hpp"
#include "shell_gtk/shell.hpp"
#include "shell_gtk/tray.hpp"

namespace shell_gtk {
namespace {

auto logger() { return runtime::log::get("shell"); }

std::filesystem::path icon_file(const config::AppContext& ctx) {
  // The notification server and the autostart entry take icons by file name.
  auto dir = std::filesystem::path(g_get_user_cache_dir()) / std::string(config::kIdentifier) / "icons";
  auto file = dir / "quorvane.png";
  if (!ctx.default_window_icon) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (auto w = runtime::files::write_atomic(file, ctx.default_window_icon->png); !w)
    logger()->warn("icon file {}: {}", file.string(), w.error());
  return file;
}

} // namespace

std::expected<void, std::string> Shell::build_tray(const shell::TraySpec& spec,
                                                   std::function<void(const std::string&)> on_menu,
                                                   std::function<void(const shell::TrayIconEvent&)> on_icon) {
  if (!on_main_thread()) return std::unexpected("build_tray: not on the event-loop thread");
  if (tray_built_) return std::unexpected("tray icon " + spec.id + " already exists");
  tray_built_ = true;
  on_tray_menu_ = std::move(on_menu);
  on_tray_icon_ = std::move(on_icon);
  // Without a session bus (already reported by assemble) there is no tray.
  GDBusConnection* bus = gapp_ ? g_application_get_dbus_connection(G_APPLICATION(gapp_)) : nullptr;
  if (!bus) return {};
  std::optional<Tray::Pixmap> icon;
  if (ctx_ && ctx_->default_window_icon) icon = Tray::pixmap_of_png(ctx_->default_window_icon->png);
  auto tray = std::make_unique<Tray>(
      bus, spec, std::string(config::kIdentifier), std::move(icon),
      [this](const std::string& id) {
        if (on_tray_menu_) on_tray_menu_(id);
      },
      [this] {
        // The host's Activate is the plain left click, reported on release.
        if (on_tray_icon_)
          on_tray_icon_(shell::TrayIconEvent{shell::TrayIconEvent::Kind::Click, shell::TrayIconEvent::Button::Left,
                                             shell::TrayIconEvent::State::Up});
      },
      [this](bool shown) { tray_shown_.store(shown); });
  if (auto r = tray->start(); !r) return std::unexpected("tray: " + r.error());
  tray_ = std::move(tray);
  return {};
}

// ---- notifications

std::expected<void, std::string> Shell::notify(const std::string& title, const std::string& body) {
#ifdef QUORVANE_HAVE_NOTIFY
  static std::once_flag once;
  static bool inited = false;
  static std::string icon;
  std::call_once(once, [this] {
    inited = notify_init(std::string(config::kProductName).c_str());
    if (ctx_) icon = icon_file(*ctx_).string();
  });
  if (!inited) return std::unexpected("libnotify init failed");
  // A server that reads markup in the body gets the text escaped, so that a
  // name or a page's error text shows as it is; the summary is plain text.
  std::string shown = body;
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c; c = c->next)
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  if (markup) {
    char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    shown = escaped;
    g_free(escaped);
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), shown.c_str(), icon.empty() ? nullptr : icon.c_str());
  GError* err = nullptr;
  bool ok = notify_notification_show(n, &err);
  g_object_unref(n);
  if (!ok) {
    std::string msg = err ? err->message : "unknown error";
    g_clear_error(&err);
    return std::unexpected(msg);
  }
  return {};
#else
  (void)title;
  (void)body;
  return std::unexpected("notifications are not available in this build");
#endif
}

// ---- power inhibit: called from the keep-awake thread; D-Bus calls only.
//
// Only suspend is held off: the screen may still blank and lock. The desktop
// portal is asked first; its answer is the Response signal of the request
// object (0: granted), which the request path predicted from the handle
// token lets us hear from before the call. A portal that refuses (a backend
// that inhibits idle only), does not answer or is missing leaves it to
// logind's sleep inhibitor, held as a file descriptor. Released: Close on the
// portal's request, or the descriptor closed.

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kRequestIface = "org.freedesktop.portal.Request";
constexpr const char* kInhibitReason = "Quorvane: có lịch gửi tin sắp đến";
constexpr guint32 kPortalSuspend = 4;
constexpr guint kPortalAnswerMs = 10000;
constexpr gint kCallTimeoutMs = 5000;

// The Response codes heard for the requests of one inhibit call, by path.
// Written only by the signal handler, which runs when the calling thread
// iterates its own context, and never after that call returns.
using Responses = std::map<std::string, guint32>;

void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* params,
                 gpointer data) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 0;
  g_variant_get(params, "(u@a{sv})", &code, nullptr);
  (*static_cast<Responses*>(data))[path] = code;
}

// /org/freedesktop/portal/desktop/request/{sender}/{token}, the sender being
// the connection's unique name without the ':' and with '.' as '_'.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  const char* unique = g_dbus_connection_get_unique_name(bus);
  std::string sender = unique ? unique : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

void close_request(GDBusConnection* bus, const std::string& handle) {
  GVariant* res = g_dbus_connection_call_sync(bus, kPortalName, handle.c_str(), kRequestIface, "Close", nullptr,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (res) g_variant_unref(res);
}

// The portal's request path once it granted the inhibit, else why not.
std::expected<std::string, std::string> portal_inhibit(GDBusConnection* bus) {
  static std::atomic<unsigned> serial{0};
  const std::string token = "quorvane_keep_awake_" + std::to_string(++serial);
  const std::string predicted = request_path(bus, token);

  // The Response is dispatched to this thread's own context, run below and
  // dropped unrun after that.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  Responses heard;
  std::vector<guint> subs;
  auto listen = [&](const std::string& path) {
    subs.push_back(g_dbus_connection_signal_subscribe(bus, kPortalName, kRequestIface, "Response", path.c_str(),
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &heard,
                                                      nullptr));
  };
  auto done = [&](std::expected<std::string, std::string> r) {
    for (guint id : subs) g_dbus_connection_signal_unsubscribe(bus, id);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return r;
  };
  listen(predicted);

  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "reason", g_variant_new_string(kInhibitReason));
  GError* err = nullptr;
  GVariant* res = g_dbus_connection_call_sync(bus, kPortalName, "/org/freedesktop/portal/desktop",
                                              "org.freedesktop.portal.Inhibit", "Inhibit",
                                              g_variant_new("(sua{sv})", "", kPortalSuspend, &opts),
                                              G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                              &err);
  if (!res) {
    std::string why = std::string("portal: ") + (err ? err->message : "unknown error");
    g_clear_error(&err);
    return done(std::unexpected(why));
  }
  const char* path = nullptr;
  g_variant_get(res, "(&o)", &path);
  const std::string handle = path;
  g_variant_unref(res);
  if (handle != predicted) listen(handle); // a portal that names its requests itself

  bool timed_out = false;
  GSource* timer = g_timeout_source_new(kPortalAnswerMs);
  g_source_set_callback(
      timer,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timer, ctx);
  while (!heard.contains(handle) && !timed_out) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);

  if (!heard.contains(handle)) {
    close_request(bus, handle); // a late grant would outlive our record of it
    return done(std::unexpected("portal: no answer"));
  }
  const guint32 code = heard.at(handle);
  if (code != 0) return done(std::unexpected("portal: refused (response " + std::to_string(code) + ")"));
  return done(handle);
}

// logind's sleep inhibitor (a descriptor that holds it until closed), over a
// private connection to the system bus that is dropped once the call is done.
std::expected<int, std::string> logind_inhibit() {
  GError* err = nullptr;
  auto failed = [&] {
    std::string why = std::string("logind: ") + (err ? err->message : "no inhibitor descriptor");
    g_clear_error(&err);
    return std::unexpected(why);
  };
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (!address) return failed();
  GDBusConnection* sys = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (!sys) return failed();
  GUnixFDList* out_fds = nullptr;
  GVariant* res = g_dbus_connection_call_with_unix_fd_list_sync(
      sys, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep", std::string(config::kProductName).c_str(), kInhibitReason, "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &out_fds, nullptr, &err);
  int fd = -1;
  if (res) {
    gint idx = -1;
    g_variant_get(res, "(h)", &idx);
    if (out_fds) fd = g_unix_fd_list_get(out_fds, idx, &err); // a close-on-exec copy of ours
    g_variant_unref(res);
  }
  if (out_fds) g_object_unref(out_fds);
  g_dbus_connection_close_sync(sys, nullptr, nullptr);
  g_object_unref(sys);
  if (fd < 0) return failed();
  return fd;
}

} // namespace

void Shell::power_inhibit(bool keep_awake) {
  std::lock_guard lock(inhibit_mu_);
  if (keep_awake) {
    if (!portal_handle_.empty() || logind_fd_ >= 0) return;
    std::string portal_why = "portal: no session bus";
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      auto granted = portal_inhibit(bus);
      g_object_unref(bus);
      if (granted) {
        portal_handle_ = *granted;
        logger()->info("keep awake: suspend inhibited by the desktop portal");
        return;
      }
      portal_why = granted.error();
    }
    auto fd = logind_inhibit();
    if (fd) {
      logind_fd_ = *fd;
      logger()->info("keep awake: sleep inhibited by logind ({})", portal_why);
      return;
    }
    logger()->warn("keep awake: no inhibitor available ({}; {})", portal_why, fd.error());
  } else {
    if (!portal_handle_.empty()) {
      if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        close_request(bus, portal_handle_);
        g_object_unref(bus);
      }
      portal_handle_.clear();
    }
    if (logind_fd_ >= 0) {
      ::close(logind_fd_);
      logind_fd_ = -1;
    }
  }
}

// ---- start at login

namespace {

std::filesystem::path autostart_file() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (std::string(config::kIdentifier) + ".desktop");
}

std::string exe_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("quorvane") : p.string();
}

// Quoting of the Exec key: the path in double quotes, with ", `, $ and \ escaped.
std::string exec_quote(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') o += "\\\\";
    o += c;
  }
  return o + "\"";
}

} // namespace

std::expected<bool, std::string> Shell::autostart_enabled() {
  auto file = autostart_file();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  GKeyFile* kf = g_key_file_new();
  GError* err = nullptr;
  bool ok = g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, &err);
  bool hidden = ok && g_key_file_get_boolean(kf, "Desktop Entry", "Hidden", nullptr);
  g_key_file_free(kf);
  if (!ok) {
    std::string msg = err->message;
    g_clear_error(&err);
    return std::unexpected(msg);
  }
  return !hidden;
}

std::expected<void, std::string> Shell::set_autostart(bool enabled) {
  auto file = autostart_file();
  std::error_code ec;
  if (!enabled) {
    std::filesystem::remove(file, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(config::kProductName) +
                     "\nExec=" + exec_quote(exe_path()) + "\nIcon=" + (ctx_ ? icon_file(*ctx_).string() : "") +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return runtime::files::write_atomic(file, text);
}

} // namespace shell_gtk
