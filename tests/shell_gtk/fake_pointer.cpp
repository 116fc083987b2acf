/*
 * Sends pointer motion and button changes on GDK's X connection, flushing each so it does not wait
 * in Xlib's buffer.
 */
#include "shell_gtk/fake_pointer.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tuvo::testing {

void fake_pointer_move(int x, int y) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // Screen -1 is the one the pointer is on.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
}

void fake_pointer_button(int button, bool press) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeButtonEvent(display, static_cast<unsigned>(button), press ? True : False, CurrentTime);
  XFlush(display);
}

}  // namespace tuvo::testing
