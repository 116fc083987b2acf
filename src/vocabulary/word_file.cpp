#include "vocabulary/word_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"
#include "settings/text.h"

namespace tuvo::vocabulary {

Result<std::string> read_word_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(std::string(kCannotRead));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotAFile));
  if (static_cast<uint64_t>(info.st_size) > kMaxImportBytes) return fail(std::string(kTooBig));

  // The file may have been swapped since the look-up: open without blocking and check again.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(std::string(kCannotRead));
  if (::fstat(fd.get(), &info) != 0) return fail(std::string(kCannotRead));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotAFile));

  std::string bytes(kMaxImportBytes + 1, '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string(kCannotRead));
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > kMaxImportBytes) return fail(std::string(kTooBig));
  bytes.resize(filled);
  if (bytes.find('\0') != std::string::npos) return fail(std::string(kNotText));
  return text::encode_utf8(text::decode_utf8(bytes));
}

Words split_word_lines(std::string_view content) {
  Words out;
  auto take = [&out](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto chars = text::decode_utf8(line);
    auto trimmed = text::trim(chars);
    if (trimmed.empty() || trimmed.front() == U'#') return;
    out.push_back(text::encode_utf8(trimmed));
  };
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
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
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return fail(std::string(kCannotSave));
  }
  if (!platform::write_file_atomically(target, bytes, 0644)) return fail(std::string(kCannotSave));
  return {};
}

}  // namespace tuvo::vocabulary
