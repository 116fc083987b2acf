/*
 * Takes the lock that marks the app as running, with a bounded wait, and keeps it for the process.
 */
#include "lib/running_lock.h"

#include "base/format.h"

namespace tuvo::app {

RunningLockOutcome take_running_lock(const std::filesystem::path& data_dir,
                                     const std::function<void(std::chrono::milliseconds)>& sleep) {
  const auto path = data_dir / kRunningLockFile;
  for (int attempt = 1; attempt <= kRunningLockTries; ++attempt) {
    auto tried = platform::FileLock::try_exclusive(path);
    if (!tried) return {std::nullopt, format("summon listener: {}", tried.error())};
    auto& [outcome, lock] = *tried;
    if (outcome == platform::FileLock::Outcome::Locked) return {std::move(lock), std::nullopt};
    // No pause follows the last try, so 40 tries sleep 39 times, 975 ms in all.
    if (attempt < kRunningLockTries) sleep(kRunningLockRetryDelay);
  }
  return {std::nullopt, std::string("summon listener: the running-lock stayed busy")};
}

void hold_running_lock(platform::FileLock lock) {
  // One of the few process-wide values: the file stays locked until the process ends.
  static std::optional<platform::FileLock> running_lock;
  // The first lock stays; a later call's lock is not stored and goes away with its parameter.
  if (!running_lock) running_lock = std::move(lock);
}

}  // namespace tuvo::app
