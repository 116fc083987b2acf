#pragma once
// Safe unpacking of tar archives (bzip2, gzip or zstd) and .zip archives, in process: regular
// files and folders only, no entry may leave the target folder, links are refused unless the
// caller allows links that stay inside their own folder, sizes and entry counts are capped.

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

// What a program's archive may hold beyond what a model's may.
struct UnpackRules {
  // Symbolic links whose target is relative and has no ".." (a library's version links): they
  // can only lead into their own folder. Every other link is still refused.
  bool internal_links = false;
  // Files marked executable in the archive are written 0755, the others 0644.
  bool executable_bits = false;
};

// Extracts `archive` into `target` (created with its ancestors); answers the files written.
// The kind follows the file name: .tar.bz2/.tbz2, .tar.gz/.tgz, .tar.zst/.tzst or .zip.
Result<std::vector<std::filesystem::path>, UnpackError> unpack_archive(const std::filesystem::path& archive,
                                                                       const std::filesystem::path& target,
                                                                       const UnpackLimits& limits = {},
                                                                       const UnpackRules& rules = {});

// True for a relative path whose components are all plain names or ".".
bool is_safe_entry_path(std::string_view path);
// True for a link target that stays in the link's own folder: relative, no "..".
bool is_internal_link_target(std::string_view target);

}  // namespace tuvo::download
