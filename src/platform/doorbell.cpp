/*
 * Wraps an eventfd counter: ring adds one, and a single read in take resets it to zero.
 */
#include "platform/doorbell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tuvo::platform {

// Non-blocking, so take returns at once when nothing rang.
Doorbell::Doorbell() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Doorbell::ring() const {
  if (!fd_.valid()) return;
  uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);
}

void Doorbell::take() const {
  if (!fd_.valid()) return;
  uint64_t count = 0;
  (void)!::read(fd_.get(), &count, sizeof count);
}

}  // namespace tuvo::platform
