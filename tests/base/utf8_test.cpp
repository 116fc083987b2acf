/*
 * Holds the UTF-8 decoder and encoder to exact output, for well-formed text and for bytes or code
 * points that cannot be. Both tests go through decode_all: one compares its result with a table,
 * the other uses it to read back what append_utf8 wrote.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tuvo {
namespace {

std::u32string decode_all(std::string_view bytes) {
  std::u32string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t before = i;
    // The decoder gets the index by reference and moves it past what it consumed, which is what
    // ends the loop.
    out.push_back(decode_utf8_char(bytes, i));
    EXPECT_GT(i, before) << "the decoder must always move on";
    EXPECT_LE(i, bytes.size());
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u32string expected;
};

TEST(Utf8Decode, ValidAndInvalidSequences) {
  // How many U+FFFD come out depends on the prefix: in E0 80 AF the 80 may not follow E0, so each
  // byte is replaced alone, while E2 82 is a good start cut short and gives one.
  const std::vector<DecodeCase> cases = {
      {"ascii", "ab", U"ab"},
      {"every length", "\x24\xC2\xA2\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u0024\u00A2\u20AC\U0001F600"},
      {"the edges", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", U"\uD7FF\uE000\U0010FFFF"},
      {"lone continuation", "a\x80z", U"a\uFFFDz"},
      {"two-byte overlong", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"three-byte overlong", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"four-byte overlong", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead byte past F4", "\xF5\x80", U"\uFFFD\uFFFD"},
      // A cut sequence is one replacement for its whole valid prefix.
      {"cut at the end", "a\xE2\x82", U"a\uFFFD"},
      {"cut by a new sequence",
       "\xF0\x9F\x98"
       "a",
       U"\uFFFDa"},
      {"cut by another lead", "\xE2\x82\xE2\x82\xAC", U"\uFFFD\u20AC"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.expected) << c.name;
}

TEST(Utf8Encode, RoundTripsEveryLengthAndReplacesNonScalars) {
  // Sized by hand: the text starts with U+0000.
  const std::u32string chars(U"\u0000\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF", 8);
  std::string out;
  for (char32_t c : chars) append_utf8(out, c);
  // The length is spelled out because the bytes start with a NUL: 1+1+2+2+3+3+4+4 makes 20.
  EXPECT_EQ(out, std::string("\x00\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 20));
  EXPECT_EQ(decode_all(out), chars);

  // Output stays valid UTF-8 whatever comes in.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string text;
    append_utf8(text, bad);
    EXPECT_EQ(text, "\xEF\xBF\xBD") << static_cast<uint32_t>(bad);
  }
}

}  // namespace
}  // namespace tuvo
