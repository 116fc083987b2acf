#pragma once
// UTF-8 encoding and decoding of single scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace tuvo {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends `c` as UTF-8. Surrogates and values past U+10FFFF are no scalar values and cannot be
// encoded: U+FFFD stands in for them, so the output is always valid UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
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

// Decodes the scalar value that starts at `i` (which must be inside `s`) and moves `i` past it.
// An invalid sequence gives U+FFFD and moves past its longest prefix that could still have
// begun a valid sequence (at least one byte), so overlong forms, surrogates and values past
// U+10FFFF are refused at the byte that makes them so, and the next sequence is decoded afresh.
inline char32_t decode_utf8_char(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length = 0;
  char32_t value = 0;
  // The range the second byte may take; it is narrower after some lead bytes.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    ++i;
    return kReplacementChar;
  }
  size_t k = i + 1;
  for (size_t n = 1; n < length; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kReplacementChar;
    }
    const unsigned char next = byte(k);
    const unsigned char lo = n == 1 ? low : 0x80, hi = n == 1 ? high : 0xBF;
    if (next < lo || next > hi) {
      i = k;
      return kReplacementChar;
    }
    value = (value << 6) | (next & 0x3F);
  }
  i = k;
  return value;
}

}  // namespace tuvo
