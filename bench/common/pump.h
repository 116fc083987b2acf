#pragma once
// Runs the GLib main context without sleeping: each iteration blocks until the next event, so a
// figure timed across it holds no polling delay.

#include <glib.h>

#include <chrono>
#include <functional>

namespace tuvo::bench {

// Iterates until `done` holds or `timeout` passed; answers `done()`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool expired = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

inline void pump_for(std::chrono::milliseconds duration) {
  (void)pump_until([] { return false; }, duration);
}

}  // namespace tuvo::bench
