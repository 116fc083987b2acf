#pragma once
// Opens a file, folder or web address with the desktop's default application (xdg-open).

#include <chrono>
#include <string>

#include "base/result.h"

namespace tuvo::platform {

// Starts xdg-open in a session of its own and reaps it in the background, so the caller never
// waits; fails when xdg-open is missing or cannot start.
Status open_with_default_app(std::string target);

// Starts xdg-open and waits for it to hand `target` over: its exit status when it ends within
// `handover`; 0 when it is still running then (it runs the application itself), in which case
// it is reaped in the background. Fails when xdg-open is missing or cannot start.
Result<int> open_with_default_app_and_wait(std::string target, std::chrono::milliseconds handover);

}  // namespace tuvo::platform
