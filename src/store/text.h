#pragma once
// Unicode text helpers for the stored documents: characters are Unicode scalar values, never
// bytes.

#include <string>
#include <string_view>

namespace tuvo::text {

// UTF-8 to scalar values; each invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view chars);

// The White_Space property.
bool is_white_space(char32_t c);
// General category Cc.
bool is_control(char32_t c);

std::u32string_view trim(std::u32string_view chars);
// Full Unicode lower-casing (language-neutral).
std::string to_lower(std::string_view utf8);

}  // namespace tuvo::text
