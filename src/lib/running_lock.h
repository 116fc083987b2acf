#pragma once
// The running lock: held exclusively for the app's whole life so the background listener can
// tell that the app runs.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_lock.h"

namespace tuvo::app {

inline constexpr const char* kRunningLockFile = "tuvo-running.lock";
inline constexpr int kRunningLockTries = 40;
inline constexpr std::chrono::milliseconds kRunningLockRetryDelay{25};

struct RunningLockOutcome {
  std::optional<platform::FileLock> lock;  // held when taken
  std::optional<std::string> warning;      // what to log when not taken
};

// Tries the lock up to 40 times, 25 ms apart, while another process holds it; an open or lock
// error ends the tries at once.
RunningLockOutcome take_running_lock(
    const std::filesystem::path& data_dir, const std::function<void(std::chrono::milliseconds)>& sleep =
                                               [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });

// The process-wide slot that keeps the lock for the rest of the process's life.
void hold_running_lock(platform::FileLock lock);

}  // namespace tuvo::app
