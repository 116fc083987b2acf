/*
 * Turns a keysym into the server's keycode, sends one press or release on GDK's X connection and
 * flushes it.
 */
#include "shell_gtk/fake_keyboard.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tuvo::testing {

void fake_key(unsigned keysym, bool press) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), press ? True : False, CurrentTime);
  XFlush(display);
}

}  // namespace tuvo::testing
