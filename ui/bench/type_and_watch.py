#!/usr/bin/python3
# Types a text through the X server's test extension and watches a screen
# box until what it shows stops changing: prints, as JSON, when the first key
# went out, when the last key went out, and when the box last changed (seconds
# since the first key), with every change seen.
#
#   type_and_watch.py X Y W H TEXT [--gap SECS] [--quiet SECS] [--limit SECS]
#
# The box is read with XGetSubImage into one reused image, every few
# milliseconds, also between the keys. The text is ASCII; capitals go with
# Shift. Runs under /usr/bin/python3 with the ctypes of the standard library.
import ctypes
import hashlib
import json
import sys
import time

args = sys.argv[1:]
opts = {"--gap": 0.03, "--quiet": 5.0, "--limit": 120.0}
for name in list(opts):
    if name in args:
        i = args.index(name)
        opts[name] = float(args[i + 1])
        del args[i : i + 2]
x, y, w, h = (int(v) for v in args[:4])
text = args[4]

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetSubImage.restype = ctypes.POINTER(XImage)
x11.XGetSubImage.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
    ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int,
]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2
NAMES = {" ": "space", ".": "period", ",": "comma", "-": "minus", "!": "exclam", "?": "question"}

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
root = x11.XDefaultRootWindow(display)
image = x11.XGetImage(display, root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
if not image:
    sys.exit("cannot read the screen box")
size = image.contents.bytes_per_line * h


def look():
    x11.XGetSubImage(display, root, x, y, w, h, ALL_PLANES, Z_PIXMAP, image, 0, 0)
    return hashlib.blake2b(ctypes.string_at(image.contents.data, size), digest_size=8).hexdigest()


def keycode(name):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if not code:
        sys.exit(f"no key for {name!r}")
    return code


shift = keycode("Shift_L")
keys = [(keycode(NAMES.get(ch, ch.lower())), ch.isupper()) for ch in text]

changes = []
last = look()
start = time.monotonic()


def watch_until(deadline):
    global last
    while time.monotonic() < deadline:
        now = look()
        if now != last:
            changes.append(round(time.monotonic() - start, 4))
            last = now
        time.sleep(0.004)


for code, upper in keys:
    if upper:
        xtst.XTestFakeKeyEvent(display, shift, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    if upper:
        xtst.XTestFakeKeyEvent(display, shift, 0, 0)
    x11.XFlush(display)
    watch_until(time.monotonic() + opts["--gap"])
typed = time.monotonic() - start

# then until the box has been still for the quiet time
while time.monotonic() - start < opts["--limit"]:
    since = changes[-1] if changes else typed
    if time.monotonic() - start - max(since, typed) >= opts["--quiet"]:
        break
    watch_until(time.monotonic() + 0.05)

print(json.dumps({"typed": round(typed, 4), "lastChange": changes[-1] if changes else None, "changes": changes}))
