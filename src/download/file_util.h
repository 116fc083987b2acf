#pragma once
// Small descriptor helpers of the download area.

#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <system_error>

namespace tuvo::download {

// Writes all of `data`, retrying short and interrupted writes.
std::error_code write_all(int fd, std::string_view data);
// Reads up to `size` bytes, retrying interrupted reads; -1 with errno on failure.
ssize_t read_some(int fd, char* buffer, size_t size);

}  // namespace tuvo::download
