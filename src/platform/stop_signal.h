#pragma once
// A one-way "stop now" for a thread: sleeps that end early, and a descriptor that becomes
// readable for threads that wait in poll(2).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/doorbell.h"

namespace tuvo::platform {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request();
  [[nodiscard]] bool requested() const { return requested_.load(); }
  // Readable once stopping was requested; -1 when no descriptor could be made (then poll with
  // a timeout and look at requested()).
  [[nodiscard]] int fd() const { return bell_.fd(); }
  // Sleeps for `duration`, or less when stopping is requested; true when it was.
  bool wait_for(std::chrono::milliseconds duration) const;

 private:
  std::atomic<bool> requested_{false};
  Doorbell bell_;  // rung once and never taken, so it stays readable
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
};

}  // namespace tuvo::platform
