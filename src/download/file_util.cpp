/*
 * Loops over write and read so that callers never see an interrupted call or, when writing, a
 * short count.
 */
#include "download/file_util.h"

#include <cerrno>

namespace tuvo::download {

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    // If 3 of 10 bytes were taken, the next turn writes the other 7.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

ssize_t read_some(int fd, char* buffer, size_t size) {
  while (true) {
    ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace tuvo::download
