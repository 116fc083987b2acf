"""Holds a passive grab of one key, pressed without modifiers, on the X root window, as another
program holding that key would, until its standard input closes. Prints "grabbed" once the X
server has the grab; the X server refusing it ends the script with an error."""

import ctypes
import sys

KEYSYMS = {"y": 0x79}
NO_MODIFIERS = 0
GRAB_MODE_ASYNC = 1


def main():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                             ctypes.c_int, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the X display")
    keycode = x11.XKeysymToKeycode(display, KEYSYMS[sys.argv[1]])
    x11.XGrabKey(display, keycode, NO_MODIFIERS, x11.XDefaultRootWindow(display), 1, GRAB_MODE_ASYNC,
                 GRAB_MODE_ASYNC)
    x11.XSync(display, 0)  # a refused grab ends the process here, through Xlib's error handler
    print("grabbed", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
