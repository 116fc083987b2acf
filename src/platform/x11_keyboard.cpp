/*
 * Connects to the X display, checks its XInput version and turns the server's key and modifier
 * tables into lookups between key codes, symbols and modifier bits. KeyboardMap::read fetches both
 * tables and hands them to the constructor, which needs the symbols in place before it can work
 * out the masks. After that the map asks the server nothing, so a changed layout shows only in a
 * map read anew.
 */
#include "platform/x11_keyboard.h"

#include <X11/keysym.h>

#include <utility>

#include "platform/xinput_library.h"

namespace tuvo::platform::x11 {
namespace {

constexpr xcb_keysym_t kNoSymbol = 0;
constexpr int kModifierCount = 8;

bool is_lower_latin(xcb_keysym_t keysym) {
  return keysym >= XK_a && keysym <= XK_z;
}
xcb_keysym_t upper_latin(xcb_keysym_t keysym) {
  return is_lower_latin(keysym) ? keysym - XK_a + XK_A : keysym;
}
xcb_keysym_t lower_latin(xcb_keysym_t keysym) {
  return keysym >= XK_A && keysym <= XK_Z ? keysym - XK_A + XK_a : keysym;
}

}  // namespace

Result<Connection> Connection::open() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // xcb_connect reports a failure through a connection object in an error state, which still has
  // to be disconnected to be freed.
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
    if (connection != nullptr) xcb_disconnect(connection);
    return fail("cannot open the X display");
  }
  auto iter = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // DISPLAY may name a screen other than the first, as :0.1 does, so its root is reached by
  // stepping; rem is 0 once the list runs out.
  for (int i = 0; i < screen_number && iter.rem > 0; ++i) xcb_screen_next(&iter);
  if (iter.rem == 0) {
    xcb_disconnect(connection);
    return fail("the X display has no screen");
  }
  return Connection(connection, iter.data->root);
}

Connection::Connection(Connection&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), root_(other.root_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = std::exchange(other.connection_, nullptr);
    root_ = other.root_;
  }
  return *this;
}

Connection::~Connection() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

Result<uint8_t> xinput_opcode_for_hook(xcb_connection_t* connection, const XInputLibrary& xinput) {
  // xcb caches this answer and owns it, so it is not wrapped in Reply; the version reply below is
  // ours to free.
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(connection, xinput.id);
  if (xi == nullptr || xi->present == 0) return fail("the X server has no XInput extension");
  Reply<xcb_input_xi_query_version_reply_t> version(
      xinput.query_version_reply(connection, xinput.query_version(connection, 2, 2), nullptr));
  // Raw key events reach a client during another's grab only from version 2.1 on.
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) {
    return fail("the X server's XInput extension is older than 2.1");
  }
  return xi->major_opcode;
}

KeyboardMap::KeyboardMap(xcb_keycode_t min_keycode, int per_keycode, std::vector<xcb_keysym_t> keysyms,
                         int per_modifier, std::span<const xcb_keycode_t> modifier_keycodes)
    : min_keycode_(min_keycode), per_keycode_(per_keycode), keysyms_(std::move(keysyms)) {
  // Finds the symbol's key, then the modifier row that lists its key code. With 4 codes per
  // modifier, Mod2 is row 4 and fills indexes 16 to 19, so a match there gives 1 << 4 = 16. Rows 0
  // to 2 are Shift, Lock and Control. Without a match the default mask stays.
  auto mask_of = [&](uint32_t keysym) -> std::optional<uint16_t> {
    auto keycode = keycode_for(keysym);
    if (!keycode) return std::nullopt;
    for (int modifier = 3; modifier < kModifierCount; ++modifier) {  // Mod1 .. Mod5
      for (int i = 0; i < per_modifier; ++i) {
        const size_t index =
            (static_cast<size_t>(modifier) * static_cast<size_t>(per_modifier)) + static_cast<size_t>(i);
        if (index < modifier_keycodes.size() && modifier_keycodes[index] == *keycode) {
          return static_cast<uint16_t>(1U << modifier);
        }
      }
    }
    return std::nullopt;
  };
  for (xcb_keycode_t keycode : modifier_keycodes) {
    if (keycode != 0) modifier_[keycode] = true;
  }
  if (auto mask = mask_of(XK_Num_Lock)) masks_.num_lock = *mask;
  if (auto mask = mask_of(XK_Alt_L)) masks_.alt = *mask;
  if (auto mask = mask_of(XK_Super_L)) masks_.super = *mask;
}

KeyboardMap KeyboardMap::read(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const xcb_keycode_t min_keycode = setup->min_keycode;
  const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> mapping(
      xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, min_keycode, count), nullptr));
  Reply<xcb_get_modifier_mapping_reply_t> modmap(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
  int per_keycode = 0;
  std::vector<xcb_keysym_t> keysyms;
  if (mapping) {
    per_keycode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
  }
  int per_modifier = 0;
  std::span<const xcb_keycode_t> modifier_keycodes;
  if (modmap) {
    per_modifier = modmap->keycodes_per_modifier;
    modifier_keycodes = {xcb_get_modifier_mapping_keycodes(modmap.get()),
                         static_cast<size_t>(xcb_get_modifier_mapping_keycodes_length(modmap.get()))};
  }
  // The span points into modmap, which lives until the map is built; the constructor copies what
  // it needs and keeps no reference.
  return {min_keycode, per_keycode, std::move(keysyms), per_modifier, modifier_keycodes};
}

xcb_keysym_t KeyboardMap::at(xcb_keycode_t keycode, int column) const {
  if (keycode < min_keycode_ || column >= per_keycode_) return kNoSymbol;
  // Row times width plus column: with min_keycode_ 8 and 7 symbols per key, key code 29 in column
  // 1 is (29 - 8) * 7 + 1 = 148.
  const size_t index =
      static_cast<size_t>(keycode - min_keycode_) * static_cast<size_t>(per_keycode_) + static_cast<size_t>(column);
  return index < keysyms_.size() ? keysyms_[index] : kNoSymbol;
}

std::optional<xcb_keycode_t> KeyboardMap::keycode_for(uint32_t keysym) const {
  if (per_keycode_ == 0) return std::nullopt;
  const size_t rows = keysyms_.size() / static_cast<size_t>(per_keycode_);
  // The column loop is the outer one, so that an unshifted match on a high key code beats a
  // shifted one on a low key code.
  for (int column = 0; column < per_keycode_; ++column) {
    for (size_t row = 0; row < rows; ++row) {
      auto keycode = static_cast<xcb_keycode_t>(min_keycode_ + row);
      if (at(keycode, column) == keysym) return keycode;
    }
  }
  return std::nullopt;
}

std::vector<xcb_keycode_t> KeyboardMap::keycodes_typing(std::span<const uint32_t> keysyms) const {
  std::vector<xcb_keycode_t> out;
  if (per_keycode_ == 0) return out;
  const size_t rows = keysyms_.size() / static_cast<size_t>(per_keycode_);
  for (size_t row = 0; row < rows; ++row) {
    auto keycode = static_cast<xcb_keycode_t>(min_keycode_ + row);
    for (int column = 0; column < 4 && column < per_keycode_; ++column) {
      const xcb_keysym_t sym = at(keycode, column);
      bool wanted = false;
      for (uint32_t keysym : keysyms) wanted = wanted || sym == keysym;
      if (wanted) {
        out.push_back(keycode);
        // One match is enough; going on would list a key with both y and Y twice.
        break;
      }
    }
  }
  return out;
}

// The core protocol's rules: the group picks a pair of columns, Shift the second of the pair,
// and Caps Lock upper-cases a Latin letter.
uint32_t KeyboardMap::keysym_at(xcb_keycode_t keycode, uint16_t state) const {
  // Bits 13 and 14 carry the group. Group 1 reads columns 2 and 3; the other values read 0 and 1,
  // as does group 1 for a key with both of its own columns empty.
  const int group = (state >> 13) & 3;
  int first = group == 1 ? 2 : 0;
  if (first != 0 && at(keycode, first) == kNoSymbol && at(keycode, first + 1) == kNoSymbol) first = 0;
  xcb_keysym_t lower = at(keycode, first);
  xcb_keysym_t upper = at(keycode, first + 1);
  // The key lists one symbol for the pair: a Latin letter gives both cases, so y alone types y
  // and, with Shift, Y; another symbol is the same at both levels.
  if (upper == kNoSymbol) {
    upper = upper_latin(lower);
    lower = lower_latin(lower);
  }
  const bool shift = (state & XCB_MOD_MASK_SHIFT) != 0;
  const bool caps = (state & XCB_MOD_MASK_LOCK) != 0;
  xcb_keysym_t sym = shift ? upper : lower;
  // Caps Lock only raises, so Shift with Caps Lock still gives Y, and a digit stays a digit.
  if (caps) sym = upper_latin(sym);
  return sym;
}

bool KeyboardMap::is_modifier(xcb_keycode_t keycode) const {
  return modifier_[keycode];
}

}  // namespace tuvo::platform::x11
