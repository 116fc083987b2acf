#pragma once
// Opens a file, folder or web address with the desktop's default application (xdg-open).

#include <string>

#include "base/result.h"

namespace tuvo::platform {

// Starts xdg-open in a session of its own and reaps it in the background, so the caller never
// waits; fails when xdg-open is missing or cannot start.
Status open_with_default_app(std::string target);

}  // namespace tuvo::platform
