// Tray (libayatana-appindicator3), notifications (libnotify), power inhibit
// (D-Bus: desktop portal, else logind) and start at login (XDG autostart).
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#ifdef QUORVANE_HAVE_TRAY
#include <libayatana-appindicator/app-indicator.h>
#endif
#ifdef QUORVANE_HAVE_NOTIFY
#include <libnotify/notify.h>
#endif

#include "runtime/files.hpp"
#include "runtime/log.hpp"
#include "shell_gtk/shell.hpp"

namespace shell_gtk {
namespace {

auto logger() { return runtime::log::get("shell"); }

std::filesystem::path icon_file(const config::AppContext& ctx) {
  // The indicator and the notification server take icons by file name.
  auto dir = std::filesystem::path(g_get_user_cache_dir()) / std::string(config::kIdentifier) / "icons";
  auto file = dir / "quorvane.png";
  if (!ctx.default_window_icon) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (auto w = runtime::files::write_atomic(file, ctx.default_window_icon->png); !w)
    logger()->warn("icon file {}: {}", file.string(), w.error());
  return file;
}

#ifdef QUORVANE_HAVE_TRAY
struct MenuItemData {
  Shell* shell;
  std::string id;
};
#endif

} // namespace

struct TrayCallbacks {
#ifdef QUORVANE_HAVE_TRAY
  static void item_activated(GtkMenuItem*, gpointer data) {
    auto* d = static_cast<MenuItemData*>(data);
    if (d->shell->on_tray_menu_) d->shell->on_tray_menu_(d->id);
  }
  static void secondary(GtkMenuItem*, gpointer data) {
    // The indicator reports no left click (its host opens the menu on any
    // click); its secondary activation (middle click) stands for the plain
    // click that brings the window back.
    auto* s = static_cast<Shell*>(data);
    if (s->on_tray_icon_) s->on_tray_icon_(shell::TrayIconEvent{});
  }
#endif
};

std::expected<void, std::string> Shell::build_tray(const shell::TraySpec& spec,
                                                   std::function<void(const std::string&)> on_menu,
                                                   std::function<void(const shell::TrayIconEvent&)> on_icon) {
  if (!on_main_thread()) return std::unexpected("build_tray: not on the event-loop thread");
  if (indicator_) return std::unexpected("tray icon " + spec.id + " already exists");
  on_tray_menu_ = std::move(on_menu);
  on_tray_icon_ = std::move(on_icon);
#ifdef QUORVANE_HAVE_TRAY
  auto icon = ctx_ ? icon_file(*ctx_) : std::filesystem::path();
  AppIndicator* ind = app_indicator_new(spec.id.c_str(), icon.empty() ? "" : icon.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // The indicator has no tooltip of its own; hosts show its title instead.
  app_indicator_set_title(ind, spec.tooltip.c_str());
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* first = nullptr;
  for (const auto& item : spec.items) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
    auto* d = new MenuItemData{this, item.id};
    g_signal_connect_data(mi, "activate", G_CALLBACK(TrayCallbacks::item_activated), d,
                          [](gpointer p, GClosure*) { delete static_cast<MenuItemData*>(p); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    if (!first) first = mi;
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(ind, GTK_MENU(menu));
  // Middle click: a hidden item whose activation is the icon click.
  GtkWidget* click = gtk_menu_item_new_with_label(spec.tooltip.c_str());
  g_signal_connect(click, "activate", G_CALLBACK(TrayCallbacks::secondary), this);
  app_indicator_set_secondary_activate_target(ind, click);
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = G_OBJECT(ind);
  (void)first;
#else
  logger()->warn("tray: this build has no indicator support");
#endif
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
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), icon.empty() ? nullptr : icon.c_str());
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
