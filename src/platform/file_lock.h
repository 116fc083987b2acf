#pragma once
// Whole-file advisory locks (flock) between the app and the listener process. Lock files are
// created 0600 (unless told otherwise) and opened close-on-exec.

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace tuvo::platform {

class FileLock {
 public:
  enum class Outcome { Locked, WouldBlock };

  // Opens (creating when missing, with `mode`) and tries an exclusive non-blocking lock.
  // WouldBlock when another process holds it; for anything else the error
  // "cannot lock <path>: <the system's words>".
  static Result<std::pair<Outcome, std::optional<FileLock>>> try_exclusive(const std::filesystem::path& path,
                                                                           unsigned mode = 0600);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases the lock and closes the file

  [[nodiscard]] int fd() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True only when another process holds an exclusive lock on the file (a shared non-blocking
// lock would block). A file that cannot be opened counts as not held.
bool is_lock_held(const std::filesystem::path& path);

}  // namespace tuvo::platform
