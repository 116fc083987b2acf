#pragma once
// The per-user folders of the app, resolved the XDG way from the bundle identifier.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tuvo::platform {

inline constexpr std::string_view kBundleIdentifier = "com.quessasoftware.tuvo";

// $XDG_DATA_HOME/<id>, else ~/.local/share/<id>. Resolves only; creates nothing.
Result<std::filesystem::path> app_data_dir();
// $XDG_CONFIG_HOME/<id>, else ~/.config/<id>.
Result<std::filesystem::path> app_config_dir();
// $XDG_CACHE_HOME/<id>, else ~/.cache/<id>.
Result<std::filesystem::path> app_cache_dir();
// The app's log folder: <data dir>/logs.
Result<std::filesystem::path> app_log_dir();
// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
Result<std::filesystem::path> autostart_dir();
// $XDG_RUNTIME_DIR when set and usable, else nothing.
Result<std::filesystem::path> runtime_dir();
// The user's home folder from HOME.
Result<std::filesystem::path> home_dir();

// Creates the folder and its missing parents; new folders get the given mode (before umask).
Status create_private_dirs(const std::filesystem::path& dir, unsigned mode = 0700);

}  // namespace tuvo::platform

namespace tuvo::platform {

// The app's data folder resolved, or "no app data directory: {}" with the reason.
Result<std::filesystem::path> resolve_app_data_dir();
// The same folder, created with its missing parents (0700) when absent; failure texts
// "no app data directory: {}" and "cannot create {}: {}".
Result<std::filesystem::path> ensure_app_data_dir();

}  // namespace tuvo::platform
