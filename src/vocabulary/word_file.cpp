/*
 * Turns a text file into word entries and entries back into file text. An import reads the bytes,
 * refuses binary content and splits the rest into trimmed lines; an export joins the entries and
 * replaces the target file in one step. Failures are answered with fixed sentences in place of
 * system errors, ready to be shown to the user.
 */
#include "vocabulary/word_file.h"

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "store/text.h"

namespace tuvo::vocabulary {

Result<std::string> read_word_file(const std::filesystem::path& path) {
  // The user chose the path: a link is followed, anything but a regular file is refused at once.
  auto bytes = platform::read_small_file(path, kMaxImportBytes, platform::Links::Follow);
  if (!bytes) {
    switch (bytes.error().kind) {
      case platform::FileError::Kind::NotRegular: return fail(std::string(kNotAFile));
      case platform::FileError::Kind::TooLarge: return fail(std::string(kTooBig));
      default: return fail(std::string(kCannotRead));
    }
  }
  // Checked on the raw bytes because a zero byte is valid UTF-8 and decoding would not flag it.
  // UTF-16 text with Latin letters holds zero bytes and is refused here too.
  if (bytes->find('\0') != std::string::npos) return fail(std::string(kNotText));
  return text::encode_utf8(text::decode_utf8(*bytes));
}

Words split_word_lines(std::string_view content) {
  Words out;
  auto take = [&out](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto chars = text::decode_utf8(line);
    auto trimmed = text::trim(chars);
    // Tested after trimming, so an indented "  # note" counts as a comment as well.
    if (trimmed.empty() || trimmed.front() == U'#') return;
    out.push_back(text::encode_utf8(trimmed));
  };
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // The last line may lack a line feed: in "a\nb" the "b" is taken here. With "a\nb\n" the start
    // reaches the size, 4, and the loop ends without an extra empty line.
    if (end == std::string_view::npos) {
      take(content.substr(start));
      break;
    }
    take(content.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string words_file_text(const Words& words) {
  std::string out;
  for (const auto& word : words) {
    out += word;
    out += '\n';
  }
  return out;
}

Status write_word_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  auto target = path;
  // Writing through a link keeps the link and replaces the file it names.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    target = std::filesystem::weakly_canonical(path, ec);
    if (ec) return fail(std::string(kCannotSave));
  }
  auto status = std::filesystem::status(target, ec);
  // A target that does not exist yet passes, as a new export creates it. The check comes before
  // the write because the rename would put a plain file in place of a FIFO or device.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return fail(std::string(kCannotSave));
  }
  if (!platform::write_file_atomically(target, bytes, 0644)) return fail(std::string(kCannotSave));
  return {};
}

}  // namespace tuvo::vocabulary
