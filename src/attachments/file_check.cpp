/*
 * Loads an attached file from its path and hands its bytes and name to the reader. A link is
 * resolved first, then kind and size are checked on the path and again on the open descriptor, and
 * only then are the bytes read, up to a cap. Each refusal returns at once with a message of its
 * own kind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "attachments/reader.h"
#include "base/text.h"
#include "platform/unique_fd.h"

namespace tuvo::attachments {
namespace {

AttachmentError unreadable(std::string message) {
  return {AttachmentErrorKind::Unreadable, std::move(message)};
}

std::optional<AttachmentError> check_kind(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) {
    return AttachmentError{AttachmentErrorKind::Folder, "Folders cannot be attached. Drop the files themselves."};
  }
  if (!S_ISREG(info.st_mode)) return AttachmentError{AttachmentErrorKind::Unsupported, "This is not a regular file."};
  if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
    return AttachmentError{AttachmentErrorKind::TooLarge, size_message(static_cast<uint64_t>(info.st_size))};
  }
  return std::nullopt;
}

}  // namespace

Result<Attachment, AttachmentError> check_attachment_file(const std::filesystem::path& path,
                                                          const ReaderOptions& options) {
  struct stat own {};
  // lstat looks at the link itself, so a link with a missing target passes here and gets its own
  // message from realpath below.
  if (::lstat(path.c_str(), &own) != 0) return Err{unreadable("This file could not be found.")};
  std::filesystem::path target = path;
  if (S_ISLNK(own.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return Err{unreadable("This link points to nothing.")};
    target = resolved;
  }
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return Err{unreadable("This file could not be read.")};
  if (auto refused = check_kind(info)) return Err{*refused};

  // Opened once, without blocking, and checked again on the open descriptor: a file swapped
  // for a pipe or a device after the checks above can neither block nor slip through.
  platform::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return Err{unreadable("This file could not be read.")};
  if (::fstat(fd.get(), &info) != 0) return Err{unreadable("This file could not be read.")};
  if (auto refused = check_kind(info)) return Err{*refused};
  int flags = ::fcntl(fd.get(), F_GETFL);
  // Not blocking mattered for the open, which would otherwise wait on a pipe without a writer. The
  // descriptor is now known to be a regular file, so the flag goes.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  // One byte over the limit: a file that grew after the check still ends up longer than
  // kMaxFileBytes, so the excess shows in the length handed on.
  const size_t cap = kMaxFileBytes + 1;
  char buffer[65'536];
  while (bytes.size() < cap) {
    ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, cap - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{unreadable("This file could not be read.")};
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }

  // The name comes from the path as given, not from the link's target: a link notes.txt to
  // /data/a1 is attached as "notes.txt".
  std::string name = path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "attachment";
  return read_attachment(name, std::move(bytes), options);
}

}  // namespace tuvo::attachments
