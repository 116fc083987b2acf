#include "platform/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tuvo::platform {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::request() {
  {
    std::lock_guard lock(mutex_);
    requested_.store(true);
  }
  wake_.notify_all();
  if (fd_.valid()) {
    uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
  }
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, duration, [this] { return requested_.load(); });
}

}  // namespace tuvo::platform
