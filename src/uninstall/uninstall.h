#pragma once
// Uninstalling: the listener stopped and unregistered, the login item removed, with "delete
// data" the app's own folders removed, then the app ends. Every step is best effort: a failure
// is logged and the next step runs.

#include <filesystem>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tuvo::uninstall {

inline constexpr std::string_view kLogTarget = "app_lib::uninstall";

// The folders the app keeps the user's things in, as this system names them: configuration,
// data, local data, cache and log folders. A folder that cannot be named (no usable HOME) is
// left out.
std::vector<std::filesystem::path> data_folder_candidates();

// The folders removed: sorted component by component and each named once, and only absolute
// ones whose last component is exactly `bundle_id`.
std::vector<std::filesystem::path> folders_to_delete(std::vector<std::filesystem::path> candidates,
                                                     std::string_view bundle_id);

// Runs every step and ends the app with exit code 0. Runs on a thread of its own.
void uninstall_app(shell::App& app, bool delete_data);

}  // namespace tuvo::uninstall
