#pragma once

// Waiting in tests for a state another thread or process reaches: poll with a deadline
// instead of sleeping for a guessed while, so a loaded machine only makes the wait longer.

#include <chrono>
#include <functional>
#include <thread>

namespace tuvo::test {

// Whether `done` came to hold within `limit`, asked every few milliseconds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tuvo::test
