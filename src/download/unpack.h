#pragma once
// Safe unpacking of .tar.bz2/.tbz2 and .zip archives: regular files and folders only, no entry
// may leave the target folder, links are refused, sizes and entry counts are capped.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace tuvo::download {

struct UnpackError {
  enum class Kind { UnsafePath, Unsupported, Failed } kind = Kind::Failed;
  std::string detail;
};

struct UnpackLimits {
  uint64_t max_total_bytes = 64ull << 30;  // all files together
  uint64_t max_entries = 100'000;
  // Output beyond this many times the archive's size is refused once past `ratio_floor`.
  uint64_t max_ratio = 200;
  uint64_t ratio_floor = 256ull << 20;
};

// Extracts `archive` into `target` (created with its ancestors); answers the files written.
Result<std::vector<std::filesystem::path>, UnpackError> unpack_archive(const std::filesystem::path& archive,
                                                                       const std::filesystem::path& target,
                                                                       const UnpackLimits& limits = {});

// The same rules for a tar stream under any compression the reader knows (gzip, bzip2, xz, ...),
// whatever the file is called; for installers whose archives are .tgz.
Result<std::vector<std::filesystem::path>, UnpackError> unpack_tarball(const std::filesystem::path& archive,
                                                                       const std::filesystem::path& target,
                                                                       const UnpackLimits& limits = {});

// True for a relative path whose components are all plain names or ".".
bool is_safe_entry_path(std::string_view path);

}  // namespace tuvo::download
