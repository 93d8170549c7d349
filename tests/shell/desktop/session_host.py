#!/usr/bin/python3
# The parts of a desktop session the program talks to, for the desktop tests:
#   --watcher        owns org.kde.StatusNotifierWatcher (a tray host's watcher)
#   --notifications  owns org.freedesktop.Notifications (a notification server
#                    that reads markup in bodies)
# and the window manager's close button (WM_DELETE_WINDOW through libX11).
#
# Output, one JSON object a line:
#   {"event": "ready"}
#   {"event": "registered", "service": s, "sender": unique name}
#   {"event": "notify", "app": s, "summary": s, "body": s}
#   {"id": n, "ok": true, "result": ...} / {"id": n, "ok": false, "error": s}
# Input, one JSON object a line:
#   {"id": n, "op": "call", "dest": s, "path": s, "iface": s, "method": s,
#    "sig": "(...)" or null, "args": [...]}   an argument {"variant": [sig, value]}
#                                             stands for a value of type v
#   {"id": n, "op": "props", "dest": s, "path": s, "iface": s}   GetAll
#   {"id": n, "op": "close_window", "xid": n}   asks the window to close
#   {"id": n, "op": "input_focus"}              the window holding the focus
# Runs under /usr/bin/python3 with Debian's python3-gi.
import ctypes
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

NOTIFY_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>"""


def out(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
notifications = [0]


def watcher_call(conn, sender, path, iface, method, params, inv):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        items.append(service)
        inv.return_value(None)
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        out({"event": "registered", "service": service, "sender": sender})
    else:
        inv.return_value(None)


def watcher_prop(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def notify_call(conn, sender, path, iface, method, params, inv):
    if method == "GetCapabilities":
        inv.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
    elif method == "Notify":
        app, _replaces, _icon, summary, body = params.unpack()[:5]
        notifications[0] += 1
        inv.return_value(GLib.Variant("(u)", (notifications[0],)))
        out({"event": "notify", "app": app, "summary": summary, "body": body})
    elif method == "GetServerInformation":
        inv.return_value(GLib.Variant("(ssss)", ("test-session", "quorvane-tests", "1", "1.2")))
    else:
        inv.return_value(None)


def serve(name, path, xml, call, prop=None):
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
    bus.register_object(path, info, call, prop, None)
    r = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
    if r.unpack()[0] != 1:
        raise SystemExit(f"cannot own {name}")


# ---- X11: the close request a window manager sends, and the focus.
class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def xlib():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
    return x


def close_window(xid):
    x = xlib()
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("no X display")
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = xid
    ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(dpy, xid, 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)
    return None


def input_focus():
    x = xlib()
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("no X display")
    win = ctypes.c_ulong(0)
    revert = ctypes.c_int(0)
    x.XGetInputFocus(dpy, ctypes.byref(win), ctypes.byref(revert))
    x.XCloseDisplay(dpy)
    return win.value


# ---- commands
def to_variant_args(args):
    return tuple(GLib.Variant(a["variant"][0], a["variant"][1]) if isinstance(a, dict) and "variant" in a else a
                 for a in args)


def answer(cid, fn):
    try:
        out({"id": cid, "ok": True, "result": fn()})
    except Exception as e:  # noqa: BLE001 - every failure goes back to the test
        out({"id": cid, "ok": False, "error": str(e)})


# D-Bus calls are made without blocking the loop: the services above keep
# answering meanwhile.
def run(cmd):
    cid = cmd.get("id")
    op = cmd.get("op")
    if op in ("call", "props"):
        if op == "call":
            sig = cmd.get("sig")
            params = GLib.Variant(sig, to_variant_args(cmd.get("args", []))) if sig else None
            iface, method, unpack = cmd["iface"], cmd["method"], lambda v: v.unpack() if v is not None else None
        else:
            params = GLib.Variant("(s)", (cmd["iface"],))
            iface, method, unpack = "org.freedesktop.DBus.Properties", "GetAll", lambda v: v.unpack()[0]

        def done(conn, res, _data):
            answer(cid, lambda: unpack(conn.call_finish(res)))

        bus.call(cmd["dest"], cmd["path"], iface, method, params, None, Gio.DBusCallFlags.NONE, 10000, None, done, None)
    elif op == "close_window":
        answer(cid, lambda: close_window(int(cmd["xid"])))
    elif op == "input_focus":
        answer(cid, input_focus)
    else:
        answer(cid, lambda: (_ for _ in ()).throw(ValueError(f"unknown op {op}")))


pending = [b""]


def on_stdin(channel, condition):
    chunk = os.read(sys.stdin.fileno(), 65536) if condition & GLib.IO_IN else b""
    if not chunk:
        loop.quit()
        return False
    pending[0] += chunk
    *lines, pending[0] = pending[0].split(b"\n")
    for line in lines:
        if not line.strip():
            continue
        cmd = json.loads(line)
        try:
            run(cmd)
        except Exception as e:  # noqa: BLE001 - a malformed request
            out({"id": cmd.get("id"), "ok": False, "error": str(e)})
    return True


if "--watcher" in sys.argv:
    serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER_XML, watcher_call, watcher_prop)
if "--notifications" in sys.argv:
    serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFY_XML, notify_call)

loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
out({"event": "ready"})
loop.run()
