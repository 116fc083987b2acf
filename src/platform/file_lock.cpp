#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace tuvo::platform {

Result<std::pair<FileLock::Outcome, std::optional<FileLock>>> FileLock::try_exclusive(const std::filesystem::path& path,
                                                                                      unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return fail(format("cannot lock {}: {}", path.string(), std::strerror(errno)));
  FileLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::pair{Outcome::WouldBlock, std::optional<FileLock>{}};
    return fail(format("cannot lock {}: {}", path.string(), std::strerror(errno)));
  }
  return std::pair{Outcome::Locked, std::optional<FileLock>(std::move(lock))};
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

bool is_lock_held(const std::filesystem::path& path) {
  // Read-only and without creating: probing must not leave a file behind. Non-blocking, so a
  // FIFO in its place cannot hold the probe up.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = false;
  int rc;
  do {
    rc = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    held = errno == EWOULDBLOCK;
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return held;
}

}  // namespace tuvo::platform
