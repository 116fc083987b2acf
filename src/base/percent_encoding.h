#pragma once
// Percent-encoded bytes in addresses: what a server sees once it decodes them.

#include <string_view>

#include "base/hex.h"

namespace tuvo {

// True when a byte that `text` holds percent-encoded (in either hexadecimal case) passes `test`.
template <class ByteTest>
bool has_encoded_byte(std::string_view text, ByteTest test) {
  for (size_t at = text.find('%'); at != std::string_view::npos && at + 2 < text.size(); at = text.find('%', at + 1)) {
    const int high = hex_digit_value(text[at + 1]);
    const int low = hex_digit_value(text[at + 2]);
    if (high < 0 || low < 0) continue;
    if (test(static_cast<unsigned char>(high * 16 + low))) return true;
  }
  return false;
}

// True when `text` holds a percent-encoded control character (%00 to %1F or %7F): decoded, it
// could end a request line or start a header of its own.
inline bool has_encoded_control(std::string_view text) {
  return has_encoded_byte(text, [](unsigned char byte) { return byte < 0x20 || byte == 0x7f; });
}

}  // namespace tuvo
