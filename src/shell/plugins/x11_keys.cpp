/*
 * Turns a shortcut's key name into the X keysym that the X11 shortcut backend then looks up as a
 * keycode. Letters, digits, function keys and numpad digits are worked out as offsets, because X
 * numbers each of those groups in a row; other names come from a fixed table. A name that fits
 * nothing gives nullopt, which the backend reports as an error.
 */
#include "shell/plugins/x11_keys.h"

#include <X11/keysym.h>

#include <array>
#include <string>
#include <utility>

namespace tuvo::shell {

std::optional<uint32_t> keysym_for_key(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    // Grabs go by keycode; the unshifted (lower-case) symbol finds it.
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(XK_a + (c - 'A'));
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(XK_0 + (c - '0'));
    // Lower-case letters and punctuation end here: "Y" is a key name and "y" is not, and a comma
    // has to be written "Comma".
    return std::nullopt;
  }
  // A lone "F" was already taken as the letter above. "F5" gives XK_F1 + 5 - 1, which is XK_F5.
  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
    int number = std::stoi(std::string(key.substr(1)));
    if (number >= 1 && number <= 24) return static_cast<uint32_t>(XK_F1 + number - 1);
  }
  // "Numpad7" has its digit at index 6 and gives XK_KP_0 + 7; longer names such as "NumpadAdd" go
  // on to the table.
  if (key.size() == 7 && key.starts_with("Numpad") && key[6] >= '0' && key[6] <= '9') {
    return static_cast<uint32_t>(XK_KP_0 + (key[6] - '0'));
  }
  static constexpr std::array<std::pair<std::string_view, uint32_t>, 33> kNamed{{
      {"NumpadAdd", XK_KP_Add},
      {"NumpadSubtract", XK_KP_Subtract},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadEnter", XK_KP_Enter},
      {"Space", XK_space},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},
      {"Delete", XK_Delete},
      {"Insert", XK_Insert},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Page_Up},
      {"PageDown", XK_Page_Down},
      {"Up", XK_Up},
      {"Down", XK_Down},
      {"Left", XK_Left},
      {"Right", XK_Right},
      {"Plus", XK_plus},
      {"Minus", XK_minus},
      {"Equal", XK_equal},
      {"Comma", XK_comma},
      {"Period", XK_period},
      {"Slash", XK_slash},
      {"Backslash", XK_backslash},
      {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},
      {"Backquote", XK_grave},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
  }};
  for (const auto& [name, keysym] : kNamed) {
    if (key == name) return keysym;
  }
  return std::nullopt;
}

}  // namespace tuvo::shell
