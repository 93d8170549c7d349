// Tray (a StatusNotifierItem, tray.cpp), notifications (libnotify), power
// inhibit (D-Bus: desktop portal, else logind) and start at login (XDG
// autostart).
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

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
      });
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

void Shell::power_inhibit(bool keep_awake) {
  std::lock_guard lock(inhibit_mu_);
  if (keep_awake) {
    if (!portal_handle_.empty() || logind_fd_ >= 0) return;
    const char* reason = "Quorvane: có lịch gửi tin sắp đến";
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      GVariantBuilder opts;
      g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&opts, "{sv}", "reason", g_variant_new_string(reason));
      GError* err = nullptr;
      // flags: 4 suspend | 8 idle
      GVariant* res = g_dbus_connection_call_sync(
          bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit",
          "Inhibit", g_variant_new("(sua{sv})", "", 4u | 8u, &opts), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, &err);
      g_object_unref(bus);
      if (res) {
        const char* handle = nullptr;
        g_variant_get(res, "(&o)", &handle);
        portal_handle_ = handle;
        g_variant_unref(res);
        return;
      }
      logger()->debug("portal inhibit: {}", err ? err->message : "unknown");
      g_clear_error(&err);
    }
    if (GDBusConnection* sys = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
      GUnixFDList* out_fds = nullptr;
      GError* err = nullptr;
      GVariant* res = g_dbus_connection_call_with_unix_fd_list_sync(
          sys, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
          g_variant_new("(ssss)", "sleep:idle", "Quorvane", reason, "block"), G_VARIANT_TYPE("(h)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &out_fds, nullptr, &err);
      g_object_unref(sys);
      if (res && out_fds) {
        gint idx = 0;
        g_variant_get(res, "(h)", &idx);
        logind_fd_ = g_unix_fd_list_get(out_fds, idx, nullptr);
      } else {
        logger()->warn("keep awake: no inhibitor available ({})", err ? err->message : "unknown");
      }
      if (res) g_variant_unref(res);
      if (out_fds) g_object_unref(out_fds);
      g_clear_error(&err);
    }
  } else {
    if (!portal_handle_.empty()) {
      if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        GVariant* res = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", portal_handle_.c_str(),
                                                    "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (res) g_variant_unref(res);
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
