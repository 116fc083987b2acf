/*
 * Decodes, encodes, validates and trims UTF-8 one scalar value at a time, without keeping state.
 * The functions that take a string loop over decode_one, which moves the index forward by at least
 * one byte per call, so those loops end even on damaged input.
 */
#pragma once
// UTF-8 decoding with replacement, and Unicode white space.

#include <cstdint>
#include <string>
#include <string_view>

namespace tuvo::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `i`, advancing it; an invalid sequence gives U+FFFD and advances
// by its maximal invalid prefix (at least one byte).
inline char32_t decode_one(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // The caller must ensure i < s.size(), as this byte is read without a check.
  const unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t length = 0;
  char32_t value = 0;
  // The range allowed for the second byte. Narrowing it after E0, ED, F0 and F4 rejects overlong
  // forms, surrogates and values above U+10FFFF: ED A0 would begin U+D800, so `high` drops to 9F.
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  size_t k = i + 1;
  for (size_t n = 1; n < length; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kReplacement;
    }
    unsigned char next = byte(k);
    unsigned char lo = n == 1 ? low : 0x80, hi = n == 1 ? high : 0xBF;
    if (next < lo || next > hi) {
      // The index stops at the offending byte, not behind it, so that byte is decoded afresh: E2
      // 82 41 gives U+FFFD and then 'A'.
      i = k;
      return kReplacement;
    }
    // Each continuation byte adds six bits: C3 A9 starts with 3, and (3 << 6) | 0x29 is 0xE9, "é".
    value = (value << 6) | (next & 0x3F);
  }
  i = k;
  return value;
}

// Expects a scalar value and does not check it; a surrogate would come out as three bytes that
// is_valid_utf8 rejects.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

inline std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) append_utf8(out, decode_one(s, i));
  return out;
}

inline bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t before = i;
    char32_t c = decode_one(s, i);
    // U+FFFD can mean damage or be the character itself. Only the real character occupies the
    // bytes EF BF BD, so the source is compared.
    if (c == kReplacement && !(i - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD")) return false;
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
    if (!is_white_space(decode_one(s, i))) {
      begin = at;
      break;
    }
    // Keeps up with the white space, so a string of nothing else leaves `begin` at its end and the
    // result is empty.
    begin = i;
  }
  size_t end = begin;
  i = begin;
  while (i < s.size()) {
    // `end` moves only past characters that are not white space, so inner white space stays and
    // the trailing run is left out.
    if (!is_white_space(decode_one(s, i))) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace tuvo::text
