#pragma once
// Replacing a file so that readers and crashes see either the old bytes or the new ones.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tuvo::platform {

// Writes a temporary file beside `path` (created with `mode`), syncs it, renames it over `path`
// and syncs the folder. On failure the old file is untouched and the temporary file removed.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

}  // namespace tuvo::platform
