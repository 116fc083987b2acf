#pragma once
// How the process ends once the app has shut down in order.

namespace tuvo::app {

// Flushes the standard streams and ends the process with `code` at once: no exit handler, static
// destructor or library finaliser runs. Task workers are detached and may still be inside a
// transfer, or opening its library for the first time; the process's teardown must not pull the
// logger, a library's global state or the library itself from under them.
[[noreturn]] void end_process(int code);

}  // namespace tuvo::app
