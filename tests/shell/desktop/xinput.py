#!/usr/bin/python3
# Keyboard and mouse input for the desktop tests, through the X server's test
# extension (libXtst), as a user's hands would give it. One action a
# argument:
#   move:X,Y       pointer to the screen point X,Y
#   click:X,Y      pointer there and a left click
#   type:TEXT      the ASCII TEXT, key by key
#   key:NAME       one key by its keysym name (Return, Tab, Escape...)
# Runs under /usr/bin/python3 with the ctypes of the standard library.
import ctypes
import sys
import time

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")

# keysym names of the characters that are not their own name
NAMES = {" ": "space", ".": "period", ",": "comma", "-": "minus", "_": "underscore", ":": "colon", "/": "slash"}


def flush(pause=0.03):
    x11.XFlush(display)
    time.sleep(pause)


def keycode(name):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if not code:
        sys.exit(f"no key for {name!r}")
    return code


def press(name, shift=False):
    if shift:
        xtst.XTestFakeKeyEvent(display, keycode("Shift_L"), 1, 0)
    code = keycode(name)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    if shift:
        xtst.XTestFakeKeyEvent(display, keycode("Shift_L"), 0, 0)
    flush()


def point(arg):
    x, y = (int(v) for v in arg.split(","))
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    flush(0.1)


for action in sys.argv[1:]:
    kind, _, arg = action.partition(":")
    if kind == "move":
        point(arg)
    elif kind == "click":
        point(arg)
        xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        flush(0.1)
    elif kind == "type":
        for ch in arg:
            press(NAMES.get(ch, ch.lower()), shift=ch.isupper())
    elif kind == "key":
        press(arg)
    else:
        sys.exit(f"unknown action {action!r}")
x11.XCloseDisplay(display)
