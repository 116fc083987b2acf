/*
 * Repairs, checks and trims UTF-8 by walking it one scalar value at a time. The functions share
 * decode_utf8_char, which advances the index itself by at least one byte, so the loops end on
 * malformed input too.
 */
#pragma once
// Validity checks and Unicode white space on UTF-8 text.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tuvo::text {

inline std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) append_utf8(out, decode_utf8_char(s, i));
  return out;
}

inline bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t before = i;
    char32_t c = decode_utf8_char(s, i);
    // A U+FFFD really present in the text decodes to the same value as an error, so only its own
    // three bytes are accepted.
    if (c == kReplacementChar && !(i - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space at both ends of valid UTF-8.
inline std::string trim_white_space(std::string_view s) {
  size_t begin = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    if (!is_white_space(decode_utf8_char(s, i))) {
      begin = at;
      break;
    }
    // Text that is all white space leaves begin at its end, which gives an empty result.
    begin = i;
  }
  size_t end = begin;
  i = begin;
  while (i < s.size()) {
    // The end moves only past characters that are not white space, so inner spaces stay.
    if (!is_white_space(decode_utf8_char(s, i))) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace tuvo::text
