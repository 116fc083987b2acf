#pragma once
// Small descriptor helpers of the download area.

#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <system_error>

namespace tuvo::download {

// Owns one descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all of `data`, retrying short and interrupted writes.
std::error_code write_all(int fd, std::string_view data);
// Reads up to `size` bytes, retrying interrupted reads; -1 with errno on failure.
ssize_t read_some(int fd, char* buffer, size_t size);

}  // namespace tuvo::download
