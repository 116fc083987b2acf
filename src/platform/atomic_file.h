#pragma once
// Replacing a file so that readers and crashes see either the old bytes or the new ones.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tuvo::platform {

// Why a replacement failed: the new bytes could not be written beside the file, or could not be
// put in its place.
struct ReplaceFailure {
  enum class Step { Write, Rename };
  Step step = Step::Write;
  std::string reason;  // the system's words
};

// Writes a temporary file of its own beside `path` (created exclusively with `mode`, never
// through a link), syncs it, renames it over `path` and syncs the folder. On failure the old
// file is untouched and the temporary file removed.
Result<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                     unsigned mode = 0600);

// The same, failing with "cannot write {path}: {reason}".
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

}  // namespace tuvo::platform
