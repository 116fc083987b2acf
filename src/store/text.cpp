/*
 * Converts between UTF-8 and char32_t code points, and classifies, trims and lower-cases text
 * through ICU, keeping no state.
 */
#include "store/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/utf8.h"

namespace tuvo::text {

std::u32string decode_utf8(std::string_view bytes) {
  auto utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  std::u32string out;
  out.reserve(static_cast<size_t>(utf16.length()));
  for (int32_t i = 0; i < utf16.length();) {
    UChar32 c = utf16.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // A character beyond U+FFFF takes two UTF-16 units: U+1F600 moves i on by 2 and adds one
    // element.
    i += U16_LENGTH(c);
  }
  return out;
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_control(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR;
}

std::u32string_view trim(std::u32string_view chars) {
  size_t begin = 0;
  size_t end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  // The result views the caller's characters, so it must not outlive them; white space alone gives
  // an empty view.
  return chars.substr(begin, end - begin);
}

std::string to_lower(std::string_view utf8) {
  auto utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  utf16.toLower(icu::Locale::getRoot());
  std::string out;
  utf16.toUTF8String(out);
  return out;
}

}  // namespace tuvo::text
