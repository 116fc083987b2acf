#pragma once
// Word lists as plain text files: one entry per line, "#" comment lines, UTF-8.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "vocabulary/vocabulary.h"

namespace tuvo::vocabulary {

inline constexpr size_t kMaxImportBytes = 1'048'576;

inline constexpr std::string_view kCannotRead = "The file could not be read.";
inline constexpr std::string_view kNotAFile = "That is not a file.";
inline constexpr std::string_view kTooBig = "That file is too big for a word list (1 MB at most).";
inline constexpr std::string_view kNotText = "That does not look like a text file.";
inline constexpr std::string_view kCannotSave = "The file could not be saved.";

// Reads a file the user chose as UTF-8 text (invalid sequences become U+FFFD). Never reads more
// than one byte past the limit and never blocks on a FIFO or device.
Result<std::string> read_word_file(const std::filesystem::path& path);

// The entries of an imported text: one per line (LF or CRLF), trimmed, without blank lines and
// lines that begin with "#".
Words split_word_lines(std::string_view text);

// The entries joined by line feeds, with a final line feed unless empty.
std::string words_file_text(const Words& words);

// Replaces `path` with `bytes` through a temporary file and a rename. Refuses a target that is
// there but is not a regular file (a FIFO, a device, a folder).
Status write_word_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tuvo::vocabulary
