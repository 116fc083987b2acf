#pragma once
// Events for the mascot window alone.

#include <string_view>

#include "base/result.h"
#include "shell/app.h"

namespace tuvo::hotkey {

inline constexpr std::string_view kMascotLabel = "mascot";

// Sends `event` with a null payload to the window labelled "mascot" only.
Status emit_to_mascot(shell::App& app, std::string_view event);

}  // namespace tuvo::hotkey
