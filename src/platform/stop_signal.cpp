/*
 * Sets the flag, then wakes sleepers and pollers.
 */
#include "platform/stop_signal.h"

namespace tuvo::platform {

void StopSignal::request() {
  {
    // Storing under the mutex keeps a waiter from missing the wake between its check and its
    // sleep.
    std::lock_guard lock(mutex_);
    requested_.store(true);
  }
  wake_.notify_all();
  bell_.ring();
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, duration, [this] { return requested_.load(); });
}

}  // namespace tuvo::platform
