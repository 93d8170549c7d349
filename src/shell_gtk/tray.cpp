// The tray icon: a StatusNotifierItem of our own on the session bus, with its
// menu exported over com.canonical.dbusmenu.
//
//   /StatusNotifierItem  org.kde.StatusNotifierItem  Activate (the host's
//                        plain click) shows the main window; not a menu
//   /MenuBar             com.canonical.dbusmenu      the menu the host opens
//                        on a right click
//
// The item owns "org.kde.StatusNotifierItem-{pid}-1" and registers that name
// with org.kde.StatusNotifierWatcher whenever a watcher is on the bus (again
// after a watcher restarts). Without a watcher the program runs without a
// tray icon and says so once. The icon counts as shown while the watcher has
// taken it and has a tray host (IsStatusNotifierHostRegistered, then the
// StatusNotifierHostRegistered and ...Unregistered signals); the shell is
// told of every change. Every handler runs on the main thread: the objects
// are registered there and GDBus calls back in that thread's context.
#include "shell_gtk/tray.hpp"

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "runtime/log.hpp"

namespace shell_gtk {
namespace {

// Looks up the "shell" logger at each call, so nothing here holds a logger across calls.
auto logger() { return runtime::log::get("shell"); }

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves as bus name and interface name alike: the calls, the signal subscription and the property
// read below pass it in both places.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus answers only for what is declared here, so a property added to item_property or a method
// added to item_call needs its line in this XML too. start() registers the first interface of the
// node.
constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// GDBus checks the arguments of an incoming call against these signatures before menu_call runs,
// which is why the g_variant_get formats there can unpack without checking types. Change a
// signature here and its format string there together.
constexpr const char* kMenuXml = R"XML(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)XML";

// dbusmenu labels take "_" as the mnemonic mark; a literal one is doubled.
std::string menu_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    // The extra mark goes in before the character itself: "a_b" becomes "a__b", which a host draws
    // as "a_b" with no mnemonic.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Tells whether a caller's list of property names asks for this one. A null list means the same as
// an empty one; GetProperty relies on that to get the full set.
bool wanted(const char* name, GVariant* names) {
  if (!names || g_variant_n_children(names) == 0) return true; // empty list: every property
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const char* n = nullptr;
    // "&s" borrows the string from the list, so there is nothing to free.
    g_variant_get_child(names, i, "&s", &n);
    if (g_strcmp0(n, name) == 0) return true;
  }
  return false;
}

} // namespace

// ---- icon: the embedded PNG as ARGB32 in network byte order, one size.
std::optional<Tray::Pixmap> Tray::pixmap_of_png(const std::string& png) {
  // The stream reads the bytes of png in place, without a copy. That holds because the decoding
  // ends, and the stream is released, before this method returns.
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* pb = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  // Data that cannot be decoded gives no pixmap rather than an error.
  if (!pb) return std::nullopt;
  Pixmap out;
  out.width = gdk_pixbuf_get_width(pb);
  out.height = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  // Rows can be padded, so the stride may be larger than width times channels. Each row start must
  // be computed from it, or the image would come out skewed.
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  // Four bytes per pixel whatever the source has: a 22 by 22 icon takes 1936 bytes.
  out.argb.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    const guchar* row = px + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < out.width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // GdkPixbuf stores R, G, B and then alpha if there is one; the item wants alpha first. A
      // pixel 11 22 33 80 (hex) goes out as 80 11 22 33, and one without alpha as ff 11 22 33.
      out.argb.push_back(static_cast<char>(alpha ? p[3] : 0xff));
      out.argb.push_back(static_cast<char>(p[0]));
      out.argb.push_back(static_cast<char>(p[1]));
      out.argb.push_back(static_cast<char>(p[2]));
    }
  }
  g_object_unref(pb);
  return out;
}

// Only stores its arguments, takes its own reference on the bus and forms the name; nothing is
// exported until start(). With process id 4242 the name is "org.kde.StatusNotifierItem-4242-1".
Tray::Tray(GDBusConnection* bus, const shell::TraySpec& spec, std::string id, std::optional<Pixmap> icon,
           std::function<void(const std::string&)> on_menu, std::function<void()> on_activate,
           std::function<void(bool)> on_shown)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      spec_(spec),
      id_(std::move(id)),
      icon_(std::move(icon)),
      on_menu_(std::move(on_menu)),
      on_activate_(std::move(on_activate)),
      on_shown_(std::move(on_shown)),
      name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
      cancel_(g_cancellable_new()) {}

// Cancels first: a watcher call still under way then ends with a cancelled error, and its callback
// leaves the tray pointer alone. The rest withdraws what start() set up, where a zero id marks a
// step that was not reached, so this also cleans up after a start() that failed halfway. The bus
// reference goes last because the steps before it use the connection.
Tray::~Tray() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (host_sub_) g_dbus_connection_signal_unsubscribe(bus_, host_sub_);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (own_id_) g_bus_unown_name(own_id_);
  if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
  if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
  g_object_unref(bus_);
}

// Exports both objects first and only then asks for the name and watches for the watcher, so that
// whoever learns the name finds the objects in place. Success means the setup was accepted, not
// that the icon is visible; that is reported later through on_shown_. After an error, what was
// already registered stays until the destructor.
std::expected<void, std::string> Tray::start() {
  static const GDBusInterfaceVTable item_vtable = {&Tray::item_call, &Tray::item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {&Tray::menu_call, &Tray::menu_property, nullptr, {}};
  GError* err = nullptr;
  // Builds the error text and clears err in one go; err can be null, hence the fallback text.
  auto fail = [&](const char* what) {
    std::string msg = std::string(what) + ": " + (err ? err->message : "unknown error");
    g_clear_error(&err);
    return std::unexpected(msg);
  };
  GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, &err);
  if (!item) return fail("tray item interface");
  item_reg_ = g_dbus_connection_register_object(bus_, kItemPath, item->interfaces[0], &item_vtable, this, nullptr, &err);
  // The connection keeps its own reference to the interface description, so the parsed node can be
  // released whether or not the registration worked.
  g_dbus_node_info_unref(item);
  if (!item_reg_) return fail("tray item object");
  GDBusNodeInfo* menu = g_dbus_node_info_new_for_xml(kMenuXml, &err);
  if (!menu) return fail("tray menu interface");
  menu_reg_ = g_dbus_connection_register_object(bus_, kMenuPath, menu->interfaces[0], &menu_vtable, this, nullptr, &err);
  g_dbus_node_info_unref(menu);
  if (!menu_reg_) return fail("tray menu object");

  // Hosts coming and going, as the watcher reports them.
  host_sub_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, &Tray::watcher_signal, this, nullptr);
  // The name and the watcher are reported separately and in no fixed order. Both name_acquired and
  // watcher_appeared therefore try to register, and the one that comes second succeeds.
  own_id_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, &Tray::name_acquired,
                                         &Tray::name_lost, this, nullptr);
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &Tray::watcher_appeared, &Tray::watcher_vanished, this, nullptr);
  return {};
}

void Tray::name_acquired(GDBusConnection*, const char*, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  t->name_owned_ = true;
  t->register_with_watcher();
}

// Also runs when the name could not be had in the first place. A registration is tied to the name,
// so it counts as gone too.
void Tray::name_lost(GDBusConnection*, const char* name, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  t->name_owned_ = false;
  t->registered_ = false;
  t->update_shown();
  logger()->warn("tray: lost the bus name {}", name ? name : "");
}

// A new watcher knows nothing of this item, so registration and host state start over. The raised
// serial makes answers still due from the watcher before it recognisable as stale.
void Tray::watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  ++t->watcher_serial_;
  t->watcher_present_ = true;
  t->registered_ = false;
  t->host_ = false;
  t->update_shown();
  t->register_with_watcher();
}

// Also runs soon after start() when no watcher is on the bus. warned_ keeps the message to one per
// tray, however often a watcher comes and goes.
void Tray::watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  ++t->watcher_serial_;
  t->watcher_present_ = false;
  t->registered_ = false;
  t->host_ = false;
  t->update_shown();
  if (!t->warned_) {
    t->warned_ = true;
    logger()->warn("tray: no StatusNotifierWatcher on the session bus; running without a tray icon");
  }
}

// The subscription names no member, so other signals of the watcher arrive here too and are
// dropped. Raising host_serial_ makes this news win over the answer to a host question asked
// earlier.
void Tray::watcher_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
                          gpointer self) {
  auto* t = static_cast<Tray*>(self);
  if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) t->host_ = true;
  else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) t->host_ = false;
  else return;
  ++t->host_serial_;
  t->update_shown();
}

namespace {
// What an answer of the watcher belongs to: the tray, the watcher (and for a
// host question, the host state) it was asked of.
struct Asked {
  // A plain pointer that keeps nothing alive: a callback may follow it only once it knows the call
  // was not cancelled.
  Tray* tray;
  unsigned watcher_serial;
  unsigned host_serial;
};
// A null error counts as not cancelled.
bool cancelled(const GError* err) { return err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
} // namespace

// Does nothing until the name is owned and a watcher is present; each of the two events calls it
// again. The answer arrives later on the main loop, with a limit of 5000 ms.
void Tray::register_with_watcher() {
  if (!name_owned_ || !watcher_present_) return;
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        // Takes over the Asked made for this call, so it is freed on every way out, cancelled or
        // not.
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        // A cancelled call ends in the other branch, which uses only the error and never the tray,
        // as that may be gone by then.
        if (r) {
          g_variant_unref(r);
          Tray* t = asked->tray;
          if (asked->watcher_serial != t->watcher_serial_) return; // another watcher since
          logger()->debug("tray: registered with the StatusNotifierWatcher");
          // update_shown() is not called here on purpose: host_ may still be false simply because
          // nobody has asked yet, and the warning about a missing host would come too early. The
          // answer to the next question triggers the update.
          t->registered_ = true;
          t->read_host_registered();
        } else {
          if (!cancelled(err))
            logger()->warn("tray: the StatusNotifierWatcher refused the icon: {}", err ? err->message : "unknown");
          g_clear_error(&err);
        }
      },
      new Asked{this, watcher_serial_, host_serial_});
}

// Asks for the state the host signals do not give: whether a host was there before this item
// registered. Later changes arrive through watcher_signal.
void Tray::read_host_registered() {
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        // Must come before the first use of the tray, since cancelling is what the destructor
        // does.
        if (cancelled(err)) {
          g_clear_error(&err);
          return;
        }
        Tray* t = asked->tray;
        // A watcher that does not say whether it has a host took the icon all
        // the same: count the icon as shown.
        bool host = true;
        if (r) {
          GVariant* v = nullptr;
          g_variant_get(r, "(v)", &v);
          // The reply type only promises some variant, so the inner type is checked before it is
          // read as a boolean. Anything else leaves the default of true.
          if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(v);
          g_variant_unref(v);
          g_variant_unref(r);
        } else {
          logger()->debug("tray: IsStatusNotifierHostRegistered: {}", err ? err->message : "unknown");
          g_clear_error(&err);
        }
        // Drops an answer overtaken by events. If a host left after the question was sent,
        // watcher_signal has already stored that and updated the state, and an older "true" must
        // not undo it.
        if (asked->watcher_serial != t->watcher_serial_ || asked->host_serial != t->host_serial_) return;
        t->host_ = host;
        t->update_shown();
      },
      new Asked{this, watcher_serial_, host_serial_});
}

// The one place that derives the shown state, so call it after changing any of the four flags.
// Only a real change is logged and passed on: two host signals with the same meaning tell the
// shell once.
void Tray::update_shown() {
  const bool shown = name_owned_ && watcher_present_ && registered_ && host_;
  // Being registered without a host is the one case that gets its own warning, once per tray; a
  // missing watcher is reported by watcher_vanished.
  if (!shown && registered_ && !host_ && !warned_no_host_) {
    warned_no_host_ = true;
    logger()->warn("tray: the StatusNotifierWatcher has no tray host; running without a tray icon");
  }
  if (shown == shown_) return;
  shown_ = shown;
  logger()->info(shown ? "tray: the icon is shown by a tray host" : "tray: the icon is not shown (no tray host)");
  if (on_shown_) on_shown_(shown);
}

// ---- org.kde.StatusNotifierItem

GVariant* Tray::icon_variant() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  // Without a decoded icon the result is an empty array, still of the declared type.
  if (icon_) {
    // Copies the pixel bytes into the variant, so the reply does not depend on icon_ afterwards.
    // The builder then takes over this new value, and it needs no unref.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_->argb.data(), icon_->argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", icon_->width, icon_->height, bytes);
  }
  return g_variant_builder_end(&b);
}

// Answers property reads from the fixed spec_ and icon_. The returned value is new and GDBus takes
// it over; for an unknown name, null together with the set error becomes the error reply.
GVariant* Tray::item_property(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError** error,
                              gpointer self) {
  auto* t = static_cast<Tray*>(self);
  const std::string p = prop;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(t->id_.c_str());
  if (p == "Title") return g_variant_new_string(t->spec_.tooltip.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
    return g_variant_new_string("");
  if (p == "IconPixmap") return t->icon_variant();
  // An empty array has no element to take its type from, so the element type is given explicitly.
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (p == "ToolTip") {
    // The order follows the signature (sa(iiay)ss): icon name, icon pixmaps, title, text. The
    // tooltip goes in as the title.
    GVariant* parts[] = {g_variant_new_string(""), g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         g_variant_new_string(t->spec_.tooltip.c_str()), g_variant_new_string("")};
    return g_variant_new_tuple(parts, 4);
  }
  // False tells the host that a plain click is to call Activate instead of opening the menu.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
  return nullptr;
}

void Tray::item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                     GDBusMethodInvocation* inv, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  // Every declared method gets the same empty reply, and before the callback runs, so the host
  // does not wait for the window work.
  g_dbus_method_invocation_return_value(inv, nullptr);
  // The host's plain (left) click. The menu is the host's to open (right
  // click, from the exported menu); the middle click and the wheel do nothing.
  if (g_strcmp0(method, "Activate") == 0 && t->on_activate_) t->on_activate_();
}

// ---- com.canonical.dbusmenu: item 0 is the root, items 1..n the entries.

GVariant* Tray::entry_properties(int id, GVariant* names) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  if (id == 0) {
    if (wanted("children-display", names)) g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    const auto& item = spec_.items[static_cast<std::size_t>(id - 1)];
    if (wanted("type", names)) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("standard"));
    if (wanted("label", names))
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(menu_label(item.label).c_str()));
    if (wanted("enabled", names)) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    if (wanted("visible", names)) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&b);
}

// Both ends are included because 0 is the root: with three entries, 0 to 3 are valid.
bool Tray::valid_id(int id) const { return id >= 0 && id <= static_cast<int>(spec_.items.size()); }

// Returns one node as (id, properties, children). A depth of 0 leaves the children out and -1
// means no limit. The entries have no children of their own, so the recursion stops after one
// level: with two entries, layout(0, -1) holds nodes 1 and 2, each with an empty child list.
GVariant* Tray::layout(int id, int depth, GVariant* names) const {
  GVariantBuilder kids;
  g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0)
    for (int i = 1; i <= static_cast<int>(spec_.items.size()); ++i)
      g_variant_builder_add(&kids, "v", layout(i, depth - 1, names));
  // g_variant_new ends the kids builder and takes over the properties, so neither is released
  // here.
  return g_variant_new("(i@a{sv}av)", id, entry_properties(id, names), &kids);
}

// Translates a menu number into the id string from the spec and hands that to the shell. The lower
// bound matters: a click on the root, 0, is a valid event but has no entry behind it.
void Tray::run_entry(int id) {
  if (id < 1 || id > static_cast<int>(spec_.items.size())) return;
  if (on_menu_) on_menu_(spec_.items[static_cast<std::size_t>(id - 1)].id);
}

// Picks the branch by method name; each branch must answer the invocation exactly once, with a
// value or an error, and then return.
void Tray::menu_call(GDBusConnection* bus, const char*, const char*, const char*, const char* method, GVariant* params,
                     GDBusMethodInvocation* inv, gpointer self) {
  auto* t = static_cast<Tray*>(self);
  const std::string m = method;
  auto bad_id = [&](int id) {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  };
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    GVariant* names = nullptr;
    // "@as" hands out a new reference to the list, so it is released on the error path as well as
    // after the layout is built.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    if (!t->valid_id(parent)) {
      g_variant_unref(names);
      return bad_id(parent);
    }
    GVariant* l = t->layout(parent, depth, names);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", t->revision_, l));
    return;
  }
  if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    auto add = [&](int id) { g_variant_builder_add(&b, "(i@a{sv})", id, t->entry_properties(id, names)); };
    // An empty id list asks for every item, the root included. In a list that is not empty,
    // unknown ids are left out of the reply without an error.
    if (g_variant_n_children(ids) == 0) {
      for (int i = 0; i <= static_cast<int>(t->spec_.items.size()); ++i) add(i);
    } else {
      for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
        gint32 id = 0;
        g_variant_get_child(ids, i, "i", &id);
        if (t->valid_id(id)) add(id);
      }
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    return;
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (!t->valid_id(id)) return bad_id(id);
    // Builds the full property set and picks one from it, so that the values match what GetLayout
    // reports.
    GVariant* props = t->entry_properties(id, nullptr);
    GVariant* v = g_variant_lookup_value(props, name, nullptr);
    // The dictionary is still floating: sinking it first turns that into a real reference, which
    // the unref then drops. v has its own reference and outlives it.
    g_variant_unref(g_variant_ref_sink(props));
    if (!v) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
    g_variant_unref(v);
    return;
  }
  if (m == "Event" || m == "EventGroup") {
    // Clicks are only collected at first and run after the reply has gone out.
    std::vector<int> clicked;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Shared by both forms: notes an unknown id as an error and keeps only "clicked" events. Other
    // events on a valid id, such as "hovered", are accepted and ignored.
    auto take = [&](gint32 id, const char* event) {
      if (!t->valid_id(id)) {
        g_variant_builder_add(&errors, "i", id);
        return false;
      }
      if (g_strcmp0(event, "clicked") == 0) clicked.push_back(id);
      return true;
    };
    if (m == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      bool ok = take(id, event);
      // A single event reports a bad id as an error reply and has no use for the list, so the
      // builder must be cleared by hand. In the group form g_variant_new consumes it.
      g_variant_builder_clear(&errors);
      if (!ok) return bad_id(id);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
      // One bad id does not stop the others. With two entries, clicks on 1, 99 and 2 run entries 1
      // and 2 and return 99 as an error.
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id = 0;
      const char* event = nullptr;
      while (g_variant_iter_loop(it, "(i&svu)", &id, &event, nullptr, nullptr)) take(id, event);
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
    }
    // The answer leaves before the entry runs: "quit" ends the process.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    for (int id : clicked) t->run_entry(id);
    return;
  }
  if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!t->valid_id(id)) return bad_id(id);
    // False means no new layout is needed: the menu comes from spec_ and is not rebuilt on
    // opening.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    return;
  }
  if (m == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(params, "(@ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      if (!t->valid_id(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_unref(ids);
    // The first array, the menus needing an update, is empty for the same reason as in
    // AboutToShow; the second lists the ids that do not exist.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
    return;
  }
  // Reached when no branch above matched, so the caller gets an error instead of waiting for its
  // timeout.
  g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
}

// These values are constants, so the tray pointer is not needed. As in item_property, an unknown
// name gives null with the error set.
GVariant* Tray::menu_property(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError** error,
                              gpointer) {
  const std::string p = prop;
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
  return nullptr;
}

} // namespace shell_gtk
