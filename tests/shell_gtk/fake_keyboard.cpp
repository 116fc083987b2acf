#include "shell_gtk/fake_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace tuvo::testing {
namespace {

void fake_key(Display* display, KeySym key, bool press) {
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), press ? True : False, CurrentTime);
}

}  // namespace

void fake_key_tap(const char* key_name, bool shift) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const KeySym key = XStringToKeysym(key_name);
  if (shift) fake_key(display, XK_Shift_L, true);
  fake_key(display, key, true);
  fake_key(display, key, false);
  if (shift) fake_key(display, XK_Shift_L, false);
  XFlush(display);
}

}  // namespace tuvo::testing
