#pragma once
// The tray icon as a StatusNotifierItem with a dbusmenu menu (tray.cpp).
// Built and used on the main thread only.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "shell/app.hpp"

namespace shell_gtk {

class Tray {
 public:
  // One icon size, ARGB32 with the bytes in network order.
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::string argb;
  };
  static std::optional<Pixmap> pixmap_of_png(const std::string& png);

  // `on_menu` gets the id of a clicked entry, `on_activate` the host's plain
  // click on the icon, `on_shown` every change of whether a tray host shows
  // the icon.
  Tray(GDBusConnection* bus, const shell::TraySpec& spec, std::string id, std::optional<Pixmap> icon,
       std::function<void(const std::string&)> on_menu, std::function<void()> on_activate,
       std::function<void(bool)> on_shown);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Exports the item and its menu, takes the item's bus name and registers
  // with the watcher whenever one is on the bus.
  std::expected<void, std::string> start();
  // The item is registered with a watcher that has a tray host.
  bool shown() const { return shown_; }

 private:
  static void name_acquired(GDBusConnection*, const char*, gpointer);
  static void name_lost(GDBusConnection*, const char*, gpointer);
  static void watcher_appeared(GDBusConnection*, const char*, const char*, gpointer);
  static void watcher_vanished(GDBusConnection*, const char*, gpointer);
  static void watcher_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer);
  static void item_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        GDBusMethodInvocation*, gpointer);
  static GVariant* item_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                                 gpointer);
  static void menu_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        GDBusMethodInvocation*, gpointer);
  static GVariant* menu_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                                 gpointer);

  void register_with_watcher();
  void read_host_registered();
  void update_shown();
  GVariant* icon_variant() const;
  GVariant* entry_properties(int id, GVariant* names) const;
  GVariant* layout(int id, int depth, GVariant* names) const;
  bool valid_id(int id) const;
  void run_entry(int id);

  GDBusConnection* bus_;
  shell::TraySpec spec_;
  std::string id_;
  std::optional<Pixmap> icon_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void()> on_activate_;
  std::function<void(bool)> on_shown_;
  std::string name_;
  guint item_reg_ = 0;
  guint menu_reg_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  guint32 revision_ = 1;
  bool name_owned_ = false;
  guint host_sub_ = 0;
  GCancellable* cancel_ = nullptr; // cancels the calls still out when the tray goes
  bool watcher_present_ = false;
  bool registered_ = false;      // the present watcher took the item
  bool host_ = false;            // the present watcher has a tray host
  bool shown_ = false;
  unsigned watcher_serial_ = 0;  // a new watcher (or none) voids answers of the last one
  unsigned host_serial_ = 0;     // a host signal voids an earlier host question
  bool warned_ = false;
  bool warned_no_host_ = false;
};

} // namespace shell_gtk
