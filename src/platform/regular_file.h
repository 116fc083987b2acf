#pragma once
// Opening and reading files from the user's folders without ever blocking: a path may name a
// FIFO, a device, a folder or a link. Files are opened with O_NONBLOCK (a FIFO or a device then
// answers at once instead of waiting for a writer), with O_NOFOLLOW unless a link is expected,
// and their type is checked with fstat before anything is read.

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace tuvo::platform {

enum class Links {
  Refuse,  // a link in the last place of the path is not followed (files the app keeps itself)
  Follow,  // paths the user chose
};

struct FileError {
  enum class Kind {
    Missing,     // nothing by that name
    NotRegular,  // a FIFO, a device, a folder, a socket, or a refused link
    TooLarge,
    Unreadable,  // any other failure of the system
  };
  Kind kind = Kind::Unreadable;
  std::string message;   // the system's words, or what the path names ("a FIFO, not a regular file")
  std::error_code code;  // the system's error, when it failed
};

// Opens a regular file with `flags` (O_RDONLY, or a writing mode with O_CREAT and `mode`).
Result<UniqueFd, FileError> open_regular_file(const std::filesystem::path& path, int flags = O_RDONLY,
                                              Links links = Links::Refuse, mode_t mode = 0);

// Reads a whole regular file of at most `max_bytes`.
Result<std::string, FileError> read_small_file(const std::filesystem::path& path, size_t max_bytes,
                                               Links links = Links::Refuse);

}  // namespace tuvo::platform
