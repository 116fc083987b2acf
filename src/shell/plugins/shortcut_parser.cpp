/*
 * Turns shortcut text such as "Ctrl+Shift+KeyY" into a Shortcut: a bit set of modifiers, one
 * canonical key name and the trimmed text as typed. parse_shortcut cuts the text at each '+',
 * trims the part and looks it up first as a modifier, then as a key. Letter case does not matter,
 * and aliases collapse to one name, so "Esc" and "escape" give the same key. No state is kept
 * between calls, and the first bad part ends the parse with a message.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "base/ascii.h"
#include "base/format.h"
#include "shell/plugins/global_shortcut.h"

namespace tuvo::shell {
namespace {

// Compares exactly, so the token must already be in lower case; parse_shortcut lowers it before
// the call.
std::optional<uint32_t> modifier_of(const std::string& token) {
  // The "cmdorctrl" spellings mean Control here, while plain "cmd" means Super.
  static constexpr std::array<std::pair<std::string_view, uint32_t>, 14> kModifiers{{
      {"commandorcontrol", Shortcut::Control},
      {"commandorctrl", Shortcut::Control},
      {"cmdorctrl", Shortcut::Control},
      {"cmdorcontrol", Shortcut::Control},
      {"control", Shortcut::Control},
      {"ctrl", Shortcut::Control},
      {"shift", Shortcut::Shift},
      {"alt", Shortcut::Alt},
      {"option", Shortcut::Alt},
      {"altgr", Shortcut::Alt},
      {"super", Shortcut::Super},
      {"cmd", Shortcut::Super},
      {"command", Shortcut::Super},
      {"meta", Shortcut::Super},
  }};
  for (const auto& [name, modifier] : kModifiers) {
    if (token == name) return modifier;
  }
  return std::nullopt;
}

// The key's canonical name, or nothing for an unknown key.
std::optional<std::string> key_name(std::string_view token) {
  // Prefixes of web key codes come off before the single-character test, so "KeyY" becomes "y" and
  // then "Y", the same result as a plain "y".
  std::string low = ascii_lower(token);
  // Web key codes: "KeyY", "Digit5".
  if (low.size() == 4 && low.starts_with("key") && std::isalpha(static_cast<unsigned char>(low[3])))
    low = low.substr(3);
  if (low.size() == 6 && low.starts_with("digit") && std::isdigit(static_cast<unsigned char>(low[5]))) {
    low = low.substr(5);
  }
  if (low.size() == 1 && std::isalnum(static_cast<unsigned char>(low[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(low[0]))));
  }
  // At most two digits reach stoi, so it can neither throw nor overflow. "F12" passes, "F0", "F05"
  // and "F25" are refused, and a lone "f" has already been taken as a letter above.
  if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' &&
      std::all_of(low.begin() + 1, low.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int number = std::stoi(low.substr(1));
    if (number >= 1 && number <= 24 && low[1] != '0') return format("F{}", number);
    return std::nullopt;
  }
  // Keypad keys, as the page's recorder names them ("Numpad7", "NumpadAdd").
  if (low.size() == 7 && low.starts_with("numpad") && std::isdigit(static_cast<unsigned char>(low[6]))) {
    return format("Numpad{}", low[6]);
  }
  // '+' has no row because parse_shortcut splits on it; that key is written "plus". Keep the array
  // size equal to the number of rows, since a larger size would leave empty names at the end.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 51> kNamed{{
      {"numpadadd", "NumpadAdd"},
      {"numpadsubtract", "NumpadSubtract"},
      {"numpadmultiply", "NumpadMultiply"},
      {"numpaddivide", "NumpadDivide"},
      {"numpaddecimal", "NumpadDecimal"},
      {"numpadenter", "NumpadEnter"},
      {"space", "Space"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"plus", "Plus"},
      {"minus", "Minus"},
      {"-", "Minus"},
      {"equal", "Equal"},
      {"=", "Equal"},
      {"comma", "Comma"},
      {",", "Comma"},
      {"period", "Period"},
      {".", "Period"},
      {"slash", "Slash"},
      {"/", "Slash"},
      {"backslash", "Backslash"},
      {"\\", "Backslash"},
      {"semicolon", "Semicolon"},
      {";", "Semicolon"},
      {"quote", "Quote"},
      {"'", "Quote"},
      {"backquote", "Backquote"},
      {"`", "Backquote"},
      {"bracketleft", "BracketLeft"},
      {"[", "BracketLeft"},
      {"bracketright", "BracketRight"},
      {"]", "BracketRight"},
  }};
  for (const auto& [name, canonical] : kNamed) {
    if (low == name) return std::string(canonical);
  }
  return std::nullopt;
}

// The result is a view into the caller's buffer and is valid only as long as that text is.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  const std::string_view whole = trim(text);
  if (whole.empty()) return fail("the shortcut is empty");
  Shortcut shortcut;
  shortcut.text = std::string(whole);
  std::optional<std::string> key;
  std::string_view rest = whole;
  while (true) {
    // On the last part plus is npos and substr takes all that is left. "Ctrl+" fails with an empty
    // last part, while "Ctrl++" fails earlier, on the empty part before its second '+'.
    const auto plus = rest.find('+');
    const std::string_view token = trim(rest.substr(0, plus));
    if (token.empty())
      return fail(plus == std::string_view::npos ? "a key is missing after the last '+'"
                                                 : "an empty part between '+' signs");
    if (auto modifier = modifier_of(ascii_lower(token))) {
      shortcut.modifiers |= *modifier;
    } else if (auto name = key_name(token)) {
      // Even the same key twice is refused, as in "A+A". Order is free: "A+Ctrl" gives the same
      // key and modifiers as "Ctrl+A".
      if (key) return fail(format("more than one key ('{}' and '{}')", *key, *name));
      key = std::move(*name);
    } else {
      return fail(format("unknown key '{}'", token));
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (!key) return fail("there is no key besides the modifiers");
  shortcut.key = std::move(*key);
  return shortcut;
}

}  // namespace tuvo::shell
