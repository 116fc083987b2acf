#pragma once
// The window system of the process that shows windows: GTK 3 and WebKitGTK live in a module of
// their own, opened here, so a process that never opens a window never maps them.

#include <memory>

#include "base/result.h"
#include "shell/backend.h"

namespace tuvo::shell {

// Opens the module (kept for the life of the process) and makes a backend from it; fails, saying
// why, when the module is missing, cannot be loaded, lacks its entry point or is of another build.
Result<std::unique_ptr<Backend>> open_gtk_backend();

}  // namespace tuvo::shell
