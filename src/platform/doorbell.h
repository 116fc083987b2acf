#pragma once
// A wake-up for a thread that sleeps in poll(2) until something changed: any thread rings, the
// sleeper finds the descriptor readable and takes the rings (however many) at once.

#include "platform/unique_fd.h"

namespace tuvo::platform {

class Doorbell {
 public:
  Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  void ring() const;
  // Readable after a ring until taken; -1 when no descriptor could be made (then the sleeper
  // must look from time to time instead).
  [[nodiscard]] int fd() const { return fd_.get(); }
  // Takes every ring so far; the descriptor is not readable until the next one.
  void take() const;

 private:
  UniqueFd fd_;
};

}  // namespace tuvo::platform
