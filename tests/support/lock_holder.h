#pragma once
// Starts the lock-holder stand-in (tests/support/lock_holder_child.cpp) and waits until it
// holds its lock.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tuvo::test {

// `prefix` runs before the child (for example to change its user); nothing when it did not
// report that it holds the lock within 10 s.
inline std::optional<platform::ChildProcess> start_lock_holder(const std::string& child_program,
                                                               std::vector<std::string> args,
                                                               std::vector<std::string> prefix = {}) {
  platform::ProcessOptions options;
  options.argv = std::move(prefix);
  options.argv.push_back(child_program);
  for (auto& arg : args) options.argv.push_back(std::move(arg));
  options.capture_stdout = true;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    ADD_FAILURE() << child.error();
    return std::nullopt;
  }
  std::string seen;
  while (seen.find("ready\n") == std::string::npos) {
    pollfd p{child->stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
    char buffer[64];
    ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return std::move(*child);
}

}  // namespace tuvo::test
