// grab_y: the floor of a program that waits all day for one key: connects to the X server, grabs Y
// on the root window (any modifiers), says "grabbed" and sleeps in the event loop.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr xcb_keysym_t kY = 0x79;

xcb_keycode_t keycode_of_y(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const auto first = setup->min_keycode;
  const auto count = static_cast<uint8_t>(setup->max_keycode - first + 1);
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, first, count), nullptr);
  if (map == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t found = 0;
  for (int code = 0; code < count && found == 0; ++code) {
    for (int i = 0; i < map->keysyms_per_keycode; ++i) {
      if (syms[code * map->keysyms_per_keycode + i] == kY) found = static_cast<xcb_keycode_t>(first + code);
    }
  }
  std::free(map);
  return found;
}

}  // namespace

int main() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fputs("grab_y: no X display\n", stderr);
    return 1;
  }
  const xcb_keycode_t y = keycode_of_y(connection);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_generic_error_t* error = xcb_request_check(
      connection,
      xcb_grab_key_checked(connection, 0, root, XCB_MOD_MASK_ANY, y, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  if (y == 0 || error != nullptr) {
    std::fputs("grab_y: cannot grab Y\n", stderr);
    return 1;
  }
  std::puts("grabbed");
  std::fflush(stdout);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) std::free(event);
  xcb_disconnect(connection);
  return 0;
}
