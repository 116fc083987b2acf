#pragma once
// The window system of the process that shows windows: GTK 3 and WebKitGTK live in a module of
// their own, opened here, so a process that never opens a window never maps them.

#include <memory>

#include "base/result.h"
#include "shell/backend.h"

namespace tuvo::shell {

// Opens the module (kept for the life of the process) and makes a backend from it; fails with
// the loader's reason when the module is missing or cannot be loaded.
Result<std::unique_ptr<Backend>> open_gtk_backend();

}  // namespace tuvo::shell
