/*
 * Converts between UTF-8 and UTF-32 and offers Unicode-aware character tests, trimming and
 * lower-casing, with ICU supplying the character data. Code that counts or cuts characters decodes
 * first, works on the code points and encodes again.
 */
#include "settings/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tuvo::text {

std::u32string decode_utf8(std::string_view bytes) {
  auto utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  std::u32string out;
  out.reserve(static_cast<size_t>(utf16.length()));
  for (int32_t i = 0; i < utf16.length();) {
    UChar32 c = utf16.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // A code point above U+FFFF takes two UTF-16 units; stepping by one would read its second half
    // as a character of its own.
    i += U16_LENGTH(c);
  }
  return out;
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // For example U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits, 0x29, give 0xA9.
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
  return out;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_control(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR;
}

// Returns a view into the argument's storage, which must outlive it; text of white space alone
// gives an empty view.
std::u32string_view trim(std::u32string_view chars) {
  size_t begin = 0;
  size_t end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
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
