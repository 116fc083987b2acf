#pragma once
// Plain-xcb helpers for the key grabs on X11 (the summon chord and the Hold-Y hook): a display
// connection with its root window, and the keyboard map with its modifier masks. Plain xcb
// keeps Xlib's process-wide error handlers out of it: a grab that another client holds comes
// back as an error value of a checked request.

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

namespace tuvo::platform {
struct XInputLibrary;
}

namespace tuvo::platform::x11 {

// X's BadAccess: a passive grab that another client already holds.
inline constexpr uint8_t kBadAccess = 10;

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};
// A reply, event or error that xcb allocated for us.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// One connection to the display named by DISPLAY, and its screen's root window.
class Connection {
 public:
  static Result<Connection> open();

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] xcb_connection_t* get() const { return connection_; }
  [[nodiscard]] xcb_window_t root() const { return root_; }
  [[nodiscard]] bool has_error() const { return xcb_connection_has_error(connection_) != 0; }
  [[nodiscard]] int fd() const { return xcb_get_file_descriptor(connection_); }

 private:
  Connection(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

// The XInput extension's major opcode on `connection` when the server offers version 2.1 or
// later, which the Hold-Y hook needs; otherwise what is missing.
Result<uint8_t> xinput_opcode_for_hook(xcb_connection_t* connection, const XInputLibrary& xinput);

// Where the modifier map puts Alt, Super and Num Lock (Mod1, Mod4 and Mod2 by default).
struct ModifierMasks {
  uint16_t alt = XCB_MOD_MASK_1;
  uint16_t super = XCB_MOD_MASK_4;
  uint16_t num_lock = XCB_MOD_MASK_2;
  [[nodiscard]] uint16_t relevant() const { return XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt | super; }
};

// The key symbols of every key code and which key codes are modifiers.
class KeyboardMap {
 public:
  KeyboardMap() = default;
  // `keysyms` holds `per_keycode` symbols for each key code from `min_keycode` on;
  // `modifier_keycodes` holds `per_modifier` key codes for each of the eight modifiers.
  KeyboardMap(xcb_keycode_t min_keycode, int per_keycode, std::vector<xcb_keysym_t> keysyms, int per_modifier,
              std::span<const xcb_keycode_t> modifier_keycodes);

  // Asks the server; an unanswered request leaves the map empty.
  static KeyboardMap read(xcb_connection_t* connection);

  // The key that types `keysym`; the first column wins over shifted symbols of other keys.
  [[nodiscard]] std::optional<xcb_keycode_t> keycode_for(uint32_t keysym) const;
  // Every key that types one of `keysyms` in the first two groups, at either shift level.
  [[nodiscard]] std::vector<xcb_keycode_t> keycodes_typing(std::span<const uint32_t> keysyms) const;
  // The symbol `keycode` types with the modifier and group state `state` of a key event.
  [[nodiscard]] uint32_t keysym_at(xcb_keycode_t keycode, uint16_t state) const;
  [[nodiscard]] bool is_modifier(xcb_keycode_t keycode) const;

  [[nodiscard]] const ModifierMasks& masks() const { return masks_; }
  // The lock states a grab must cover so that Caps Lock and Num Lock do not hide the key.
  [[nodiscard]] std::array<uint16_t, 4> lock_variants() const {
    return {0, XCB_MOD_MASK_LOCK, masks_.num_lock, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | masks_.num_lock)};
  }

 private:
  [[nodiscard]] xcb_keysym_t at(xcb_keycode_t keycode, int column) const;

  xcb_keycode_t min_keycode_ = 0;
  int per_keycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  std::array<bool, 256> modifier_{};
  ModifierMasks masks_;
};

}  // namespace tuvo::platform::x11
