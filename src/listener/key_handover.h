#pragma once
// The summon keys between the listener and the app it opens: the listener lets go of them just
// before it starts the app, so that the app finds them free at once, and takes them back when
// the opening failed or the opened app ended without the loop having bound them anew.

#include <cstdint>
#include <functional>
#include <mutex>

namespace tuvo::listener {

class KeyHandover {
 public:
  // One letting go; 0 is none.
  using Ticket = uint64_t;

  // What the loop does with its keys; both run under the handover's lock.
  struct Keys {
    std::function<void()> let_go;
    std::function<void()> bind_again;
  };

  // From the loop, which owns the keys: until it attached them, and after it detached them (it
  // ended), letting go and taking back do nothing.
  void attach(Keys keys);
  void detach();

  // Held by the loop for each of its own passes, which may change the keys: no letting go or
  // taking back comes in between.
  [[nodiscard]] std::unique_lock<std::mutex> hold();
  // Under hold(): the loop bound its keys anew, so what was let go of is back.
  void bound();

  // From the summon action, before it starts the app.
  Ticket let_go();
  // After that opening failed or the opened app ended: binds the keys again, unless the loop
  // bound them meanwhile or another letting go came since.
  void take_back(Ticket ticket);

 private:
  std::mutex mutex_;
  Keys keys_;
  Ticket current_ = 0;
  Ticket last_ = 0;
};

}  // namespace tuvo::listener
