/*
 * One mutex guards the loop's two callbacks, and a growing ticket number decides whether a late
 * take-back still counts.
 */
#include "listener/key_handover.h"

namespace tuvo::listener {

void KeyHandover::attach(Keys keys) {
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
}

void KeyHandover::detach() {
  std::lock_guard lock(mutex_);
  keys_ = {};
  current_ = 0;
}

std::unique_lock<std::mutex> KeyHandover::hold() {
  return std::unique_lock(mutex_);
}

void KeyHandover::bound() {
  current_ = 0;
}

KeyHandover::Ticket KeyHandover::let_go() {
  std::lock_guard lock(mutex_);
  if (!keys_.let_go) return 0;
  keys_.let_go();
  current_ = ++last_;
  return current_;
}

void KeyHandover::take_back(Ticket ticket) {
  std::lock_guard lock(mutex_);
  // After two lettings go, tickets 1 and 2, only 2 still matches; once bound() ran, neither does.
  if (ticket == 0 || ticket != current_ || !keys_.bind_again) return;
  current_ = 0;
  keys_.bind_again();
}

}  // namespace tuvo::listener
