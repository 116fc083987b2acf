/*
 * Cleans the recogniser's raw text for display. sanitize_utf8 repairs bytes and is also applied to
 * paths and JSON elsewhere; tidy_transcript works on code points through ICU and passes each word
 * to map_transcript_word. with_closing_stop is kept apart because only finals get the stop, while
 * partials are still growing.
 */
#include "stt/transcript_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace tuvo::stt {
namespace {

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  auto length = static_cast<int32_t>(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  while (i < length) {
    int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past one character or one malformed sequence and makes c negative for the
    // latter. For the bytes 61 FF 62 the result is "a", one U+FFFD and "b".
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::string map_transcript_word(std::string_view word) {
  if (word == "i") return "I";
  if (word.size() > 2 && word.starts_with("i'")) return "I'" + std::string(word.substr(2));
  return std::string(word);
}

std::string tidy_transcript(std::string_view raw) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())));
  // Trim Unicode white space at both ends.
  int32_t begin = 0;
  int32_t end = text.length();
  while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
  while (end > begin) {
    int32_t prev = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(prev))) break;
    end = prev;
  }
  text.retainBetween(begin, end);
  if (text.isEmpty()) return "";

  bool has_lowercase = false;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    if (u_hasBinaryProperty(text.char32At(i), UCHAR_LOWERCASE)) {
      has_lowercase = true;
      break;
    }
  }
  // One lowercase letter anywhere is taken as a sign that the case carries meaning, so "Hello
  // NASA" keeps its capitals. The root locale keeps the mapping independent of the system
  // language.
  if (!has_lowercase) text.toLower(icu::Locale::getRoot());

  // Split at runs of white space, map each word, join with single blanks.
  std::vector<std::string> words;
  int32_t i = 0;
  while (i < text.length()) {
    while (i < text.length() && u_isUWhiteSpace(text.char32At(i))) i = text.moveIndex32(i, 1);
    int32_t start = i;
    while (i < text.length() && !u_isUWhiteSpace(text.char32At(i))) i = text.moveIndex32(i, 1);
    if (i > start) words.push_back(map_transcript_word(to_utf8(icu::UnicodeString(text, start, i - start))));
  }
  std::string joined;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w > 0) joined += ' ';
    joined += words[w];
  }

  icu::UnicodeString result = icu::UnicodeString::fromUTF8(joined);
  if (result.isEmpty()) return joined;
  // Steps over a whole code point, which may take two UTF-16 units. Uppercasing can also lengthen
  // it, as "ß" becomes "SS", so the first character is converted apart from the rest.
  int32_t first_end = result.moveIndex32(0, 1);
  icu::UnicodeString first(result, 0, first_end);
  first.toUpper(icu::Locale::getRoot());
  return to_utf8(first) + to_utf8(icu::UnicodeString(result, first_end));
}

std::string with_closing_stop(std::string text) {
  if (text.empty()) return text;
  // Looking at the last byte is enough, since no byte of a multi-byte UTF-8 character equals an
  // ASCII mark.
  char last = text.back();
  if (last != '.' && last != '!' && last != '?') text += '.';
  return text;
}

}  // namespace tuvo::stt
