/*
 * Loads the XInput library before opening the display, so a missing library ends the check without
 * any connection.
 */
#include "platform/keyboard_access.h"

#include "platform/x11_keyboard.h"
#include "platform/xinput_library.h"

namespace tuvo::platform {

bool probe_keyboard_access() {
  auto xinput = load_xinput();
  if (!xinput) return false;
  auto display = x11::Connection::open();
  if (!display) return false;
  return x11::xinput_opcode_for_hook(display->get(), **xinput).ok();
}

}  // namespace tuvo::platform
