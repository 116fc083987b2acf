#pragma once
// Running work on the GLib main thread.

#include <functional>

namespace tuvo::shell::gtk {

// Queues `fn` on the default main context. Safe from any thread; queued functions run in the
// order they were posted, never inside the caller.
void post_to_main(std::function<void()> fn);

}  // namespace tuvo::shell::gtk
