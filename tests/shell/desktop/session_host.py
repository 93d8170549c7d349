#!/usr/bin/python3
# The parts of a desktop session the program talks to, for the desktop tests:
#   --watcher        owns org.kde.StatusNotifierWatcher (a tray host's watcher)
#   --no-host        that watcher has no tray host yet (IsStatusNotifierHostRegistered
#                    false until the op "host")
#   --notifications  owns org.freedesktop.Notifications (a notification server
#                    that reads markup in bodies)
#   --private-bus    serves all of the above on a private session bus of its
#                    own (its address in the ready event), where nothing is
#                    started on demand: no desktop portal but the one below
#   --portal=MODE    owns org.freedesktop.portal.Desktop: MODE "accept" or
#                    "refuse" answers Inhibit requests with Response 0 or 2
#                    (a backend that inhibits idle only); "absent": no portal
#   --system-bus     starts a private bus to stand for the system bus (its
#                    address in the ready event)
#   --logind         owns org.freedesktop.login1 on that bus: Manager.Inhibit
#                    hands out a descriptor and reports when it is closed
#   --wm             reports the iconify requests a window manager receives
# and the window manager's close button (WM_DELETE_WINDOW through libX11).
#
# Output, one JSON object a line:
#   {"event": "ready", "session_bus": address or null, "system_bus": address or null}
#   {"event": "registered", "service": s, "sender": unique name}
#   {"event": "notify", "app": s, "summary": s, "body": s}
#   {"event": "portal-inhibit", "flags": u, "token": s, "path": s, "reason": s}
#   {"event": "portal-close", "path": s}
#   {"event": "logind-inhibit", "what": s, "who": s, "why": s, "mode": s}
#   {"event": "logind-released", "what": s}
#   {"event": "iconify", "xid": n}
#   {"id": n, "ok": true, "result": ...} / {"id": n, "ok": false, "error": s}
# Input, one JSON object a line:
#   {"id": n, "op": "call", "dest": s, "path": s, "iface": s, "method": s,
#    "sig": "(...)" or null, "args": [...]}   an argument {"variant": [sig, value]}
#                                             stands for a value of type v
#   {"id": n, "op": "props", "dest": s, "path": s, "iface": s}   GetAll
#   {"id": n, "op": "close_window", "xid": n}   asks the window to close
#   {"id": n, "op": "input_focus"}              the window holding the focus
#   {"id": n, "op": "host", "registered": b}    a tray host comes (or goes)
# Runs under /usr/bin/python3 with Debian's python3-gi.
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading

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
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""

PORTAL_XML = """<node>
  <interface name="org.freedesktop.portal.Inhibit">
    <method name="Inhibit">
      <arg type="s" name="window" direction="in"/><arg type="u" name="flags" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>"""

REQUEST_XML = """<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response"><arg type="u" name="response"/><arg type="a{sv}" name="results"/></signal>
  </interface>
</node>"""

LOGIND_XML = """<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/><arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/><arg type="s" name="mode" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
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


# A bus of our own: every name allowed, nothing started on demand.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
daemons = []


def private_bus():
    with tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False) as conf:
        conf.write(BUS_CONFIG)
    proc = subprocess.Popen(["dbus-daemon", "--config-file=" + conf.name, "--nofork", "--nopidfile", "--print-address=1"],
                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    daemons.append(proc)
    address = proc.stdout.readline().strip()  # printed once the configuration is read
    os.unlink(conf.name)
    if not address:
        raise SystemExit("the private bus did not start")
    return address


def connect(address):
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


session_address = private_bus() if "--private-bus" in sys.argv else None
bus = connect(session_address) if session_address else Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
notifications = [0]
host_registered = ["--no-host" not in sys.argv]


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
        return GLib.Variant("b", host_registered[0])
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


def set_host(registered):
    host_registered[0] = registered
    signal_name = "StatusNotifierHostRegistered" if registered else "StatusNotifierHostUnregistered"
    bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", signal_name, None)


# ---- the desktop portal's Inhibit: the request object at the path the
# handle token names, then its Response.
REQUEST_INFO = Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0]
PORTAL_MODE = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--portal=")), None)


def portal_call(conn, sender, path, iface, method, params, inv):
    _window, flags, options = params.unpack()
    token = options.get("handle_token", "t")
    handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
    reg = [0]

    def request_call(conn2, _sender, req_path, _iface, _method, _params, inv2):
        inv2.return_value(None)
        conn2.unregister_object(reg[0])
        out({"event": "portal-close", "path": req_path})

    reg[0] = conn.register_object(handle, REQUEST_INFO, request_call, None, None)
    inv.return_value(GLib.Variant("(o)", (handle,)))
    out({"event": "portal-inhibit", "flags": flags, "token": token, "path": handle, "reason": options.get("reason")})
    code = 0 if PORTAL_MODE == "accept" else 2

    def respond():
        conn.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (code, {})))
        if code != 0:  # a refused request is gone
            conn.unregister_object(reg[0])
        return False

    GLib.idle_add(respond)


# ---- logind's Inhibit: the write end of a pipe; its read end sees the
# holder close it.
def logind_call(conn, sender, path, iface, method, params, inv):
    what, who, why, mode = params.unpack()
    r, w = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(w)  # a copy: ours is closed below, the holder's is the only one left
    os.close(w)
    inv.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)
    out({"event": "logind-inhibit", "what": what, "who": who, "why": why, "mode": mode})

    def closed(fd, _cond):
        os.close(fd)
        out({"event": "logind-released", "what": what})
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, r, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, closed)


def serve(name, path, xml, call, prop=None, conn=None):
    conn = conn or bus
    if xml:
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        conn.register_object(path, info, call, prop, None)
    r = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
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


# What a window manager hears of a client's iconify request: a
# WM_CHANGE_STATE message (IconicState) sent to the root window.
def watch_iconify():
    x = xlib()
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("no X display")
    change_state = x.XInternAtom(dpy, b"WM_CHANGE_STATE", 0)
    x.XSelectInput(dpy, x.XDefaultRootWindow(dpy), 1 << 19)  # SubstructureNotifyMask
    x.XFlush(dpy)

    def loop_events():
        ev = XEvent()
        while True:
            x.XNextEvent(dpy, ctypes.byref(ev))
            c = ev.xclient
            if c.type == 33 and c.message_type == change_state and c.data[0] == 3:  # IconicState
                GLib.idle_add(lambda xid=c.window: out({"event": "iconify", "xid": xid}) and False)

    threading.Thread(target=loop_events, daemon=True).start()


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
    elif op == "host":
        answer(cid, lambda: set_host(bool(cmd["registered"])))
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
if PORTAL_MODE in ("accept", "refuse"):
    serve("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", PORTAL_XML, portal_call)

system_address = private_bus() if "--system-bus" in sys.argv else None
system_conn = connect(system_address) if system_address and "--logind" in sys.argv else None  # kept while we serve
if system_conn:
    serve("org.freedesktop.login1", "/org/freedesktop/login1", LOGIND_XML, logind_call, conn=system_conn)
if "--wm" in sys.argv:
    watch_iconify()

loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, lambda: loop.quit() or False)
out({"event": "ready", "session_bus": session_address, "system_bus": system_address})
try:
    loop.run()
finally:
    for d in daemons:
        d.terminate()
        d.wait()
