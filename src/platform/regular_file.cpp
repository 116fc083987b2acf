/*
 * Hands out a descriptor only for a regular file, and builds the reading of small files on that.
 * The type is looked at twice: by path before the open, then on the descriptor itself, whose
 * answer holds for what was really opened. Failed calls and wrong types both end as a FileError,
 * so a caller can tell the cases apart by kind.
 */
#include "platform/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace tuvo::platform {
namespace {

FileError system_error(int error) {
  return {error == ENOENT ? FileError::Kind::Missing : FileError::Kind::Unreadable, std::strerror(error),
          std::error_code(error, std::generic_category())};
}

FileError not_regular(mode_t mode) {
  const char* what = S_ISFIFO(mode)                   ? "a FIFO"
                     : S_ISDIR(mode)                  ? "a folder"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                     : S_ISLNK(mode)                  ? "a link"
                                                      : "not a file";
  return {FileError::Kind::NotRegular, format("{}, not a regular file", what), {}};
}

}  // namespace

Result<UniqueFd, FileError> open_regular_file(const std::filesystem::path& path, int flags, Links links, mode_t mode) {
  // Looking first keeps a device from being opened at all; fstat below catches a swap since.
  struct stat info {};
  // Under Refuse, lstat describes the link itself, so even a dangling link ends as NotRegular and
  // not as Missing.
  const int looked = links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (looked == 0 && !S_ISREG(info.st_mode)) return Err{not_regular(info.st_mode)};
  // A missing path goes on only with O_CREAT, where the open below may create it.
  if (looked != 0 && (errno != ENOENT || (flags & O_CREAT) == 0)) return Err{system_error(errno)};

  // O_CLOEXEC keeps the descriptor out of programs started later; O_NOCTTY keeps a terminal
  // swapped in since the look from becoming the controlling one.
  flags |= O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags, mode));
  if (!fd.valid()) {
    const int error = errno;
    // Under Refuse this is a link that took the name after lstat; under Follow, ELOOP means too
    // many links in a row and stays a system error.
    if (error == ELOOP && links == Links::Refuse) return Err{not_regular(S_IFLNK)};
    if (error == ENXIO) return Err{not_regular(S_IFIFO)};  // a FIFO without a reader
    if (error == EISDIR) return Err{not_regular(S_IFDIR)};
    return Err{system_error(error)};
  }
  if (::fstat(fd.get(), &info) != 0) return Err{system_error(errno)};
  if (!S_ISREG(info.st_mode)) return Err{not_regular(info.st_mode)};
  return fd;
}

Result<std::string, FileError> read_small_file(const std::filesystem::path& path, size_t max_bytes, Links links) {
  auto file = open_regular_file(path, O_RDONLY, links);
  if (!file) return Err{file.error()};
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return Err{system_error(errno)};
  const FileError too_large{FileError::Kind::TooLarge, format("larger than {} bytes", max_bytes), {}};
  // The limit itself is allowed: with max_bytes 10, a file of 10 bytes passes and one of 11 is
  // refused before any read.
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return Err{too_large};
  std::string text;
  std::array<char, 65536> buffer{};
  while (true) {
    const ssize_t n = ::read(file->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{system_error(errno)};
    }
    if (n == 0) break;
    // The file may have grown since fstat.
    if (text.size() + static_cast<size_t>(n) > max_bytes) return Err{too_large};
    text.append(buffer.data(), static_cast<size_t>(n));
  }
  return text;
}

}  // namespace tuvo::platform
