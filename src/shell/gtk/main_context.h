#pragma once
// Running work on the GLib main thread.

#include <functional>

namespace tuvo::shell::gtk {

// Queues `fn` on the default main context. Safe from any thread; queued functions run in the
// order they were posted, never inside the caller.
void post_to_main(std::function<void()> fn);

// Whether the caller runs on the thread that runs the default main context.
bool on_main_thread();

}  // namespace tuvo::shell::gtk
