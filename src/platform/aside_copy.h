#pragma once
// Keeping a copy of a file that could not be read before anything replaces it, so the user's
// data is never silently destroyed.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tuvo::platform {

struct AsideCopy {
  std::filesystem::path path;
  bool new_copy = true;  // false when an earlier copy already holds these bytes
};

// Writes `bytes`, what `file` holds, beside it as "<name>.<tag>-<milliseconds since the epoch>"
// (private, atomically), unless a copy with the same tag and the same bytes is already there:
// a file that stays unreadable is kept once, however often it is read.
Result<AsideCopy> keep_aside(const std::filesystem::path& file, std::string_view bytes, std::string_view tag);

// Renames `file` itself to such a name, for a file that cannot be copied (too large to read
// into memory, or unreadable): its bytes stay as they were, under the new name.
Result<AsideCopy> move_aside(const std::filesystem::path& file, std::string_view tag);

}  // namespace tuvo::platform
