#pragma once
// A second client on the test's X display, as another program would be: it takes and lets go
// of key grabs, and tells whether someone else holds one.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/x11_keyboard.h"

namespace tuvo::test {

class OtherClient {
 public:
  OtherClient() : display_(std::move(platform::x11::Connection::open().value())) {}

  xcb_keycode_t keycode_of(uint32_t keysym) {
    return platform::x11::KeyboardMap::read(display_.get()).keycode_for(keysym).value_or(0);
  }

  // Tries the grab a program would take; false when some other client holds it.
  bool grab(xcb_keycode_t keycode) {
    platform::x11::Reply<xcb_generic_error_t> error(
        xcb_request_check(display_.get(), xcb_grab_key_checked(display_.get(), 0, display_.root(), 0, keycode,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    return !error;
  }
  void ungrab(xcb_keycode_t keycode) {
    xcb_ungrab_key(display_.get(), keycode, display_.root(), 0);
    sync();
  }
  // Whether the hook holds its grab of `keycode`.
  bool taken(xcb_keycode_t keycode) {
    if (!grab(keycode)) return true;
    ungrab(keycode);
    return false;
  }
  bool wait_taken(xcb_keycode_t keycode, bool taken_now, std::chrono::milliseconds within = std::chrono::seconds(3)) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (taken(keycode) != taken_now) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // A key code with no symbol at all.
  xcb_keycode_t spare_keycode() {
    const xcb_setup_t* setup = xcb_get_setup(display_.get());
    const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    platform::x11::Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        display_.get(), xcb_get_keyboard_mapping(display_.get(), setup->min_keycode, count), nullptr));
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    for (int row = count - 1; row >= 0; --row) {
      bool empty = true;
      for (int column = 0; column < map->keysyms_per_keycode; ++column) {
        empty = empty && syms[row * map->keysyms_per_keycode + column] == 0;
      }
      if (empty) return static_cast<xcb_keycode_t>(setup->min_keycode + row);
    }
    return 0;
  }

  // Puts `keysyms` on `keycode` (the rest of its columns empty).
  void map_key(xcb_keycode_t keycode, std::vector<xcb_keysym_t> keysyms) {
    const xcb_setup_t* setup = xcb_get_setup(display_.get());
    platform::x11::Reply<xcb_get_keyboard_mapping_reply_t> current(xcb_get_keyboard_mapping_reply(
        display_.get(), xcb_get_keyboard_mapping(display_.get(), setup->min_keycode, 1), nullptr));
    const uint8_t per = current->keysyms_per_keycode;
    keysyms.resize(per, 0);
    xcb_change_keyboard_mapping(display_.get(), 1, keycode, per, keysyms.data());
    sync();
  }

 private:
  void sync() {
    platform::x11::Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(display_.get(), xcb_get_input_focus(display_.get()), nullptr));
  }

  platform::x11::Connection display_;
};

}  // namespace tuvo::test
