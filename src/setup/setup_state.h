#pragma once
// The first-run wizard's progress, kept as an opaque JSON value in setup.json in the app data
// folder. The back end never looks inside.

#include <cstddef>
#include <filesystem>

#include "base/json.h"
#include "base/result.h"

namespace tuvo::setup {

inline constexpr size_t kMaxSetupStateBytes = 65536;

// <app data>/setup.json, resolved only. Fails with "no app data directory: {}".
Result<std::filesystem::path> resolve_setup_state_path();

// The stored value, or null when the file is missing, unreadable or not JSON.
Json read_setup_state(const std::filesystem::path& path);

// Pretty-prints the value and replaces the file atomically (temp file, fsync, rename); a failed
// save leaves the previous file as it was. A file the reader could not take is first kept aside
// as "setup.json.unreadable-<milliseconds since the epoch>".
Status write_setup_state(const std::filesystem::path& path, const Json& state);

// True only when TUVO_MOCK_SETUP is exactly "1".
bool setup_mock_enabled();

}  // namespace tuvo::setup
