#pragma once
// Unsigned decimal numbers read strictly: digits only, and no value that overflows.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tuvo {

inline std::optional<uint64_t> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;  // a sign, a space, a fraction or an exponent
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace tuvo
