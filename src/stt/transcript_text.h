#pragma once
// The text rules of the live transcript: tidy case and spacing, the lone "i", the closing stop.

#include <string>
#include <string_view>

namespace tuvo::stt {

// Trims, lowercases text that has no lowercase letter, maps "i" words, joins words with single
// blanks and raises the first character.
std::string tidy_transcript(std::string_view text);
std::string map_transcript_word(std::string_view word);
// A "." unless the text already ends in ".", "!" or "?".
std::string with_closing_stop(std::string text);

// UTF-8 with invalid bytes replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace tuvo::stt
