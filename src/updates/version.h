#pragma once
// Release version numbers: major.minor.patch with an optional pre-release, compared by the
// precedence rules of Semantic Versioning.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tuvo::updates {

struct ReleaseVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::optional<std::string> pre;

  bool operator==(const ReleaseVersion&) const = default;
};

// Accepts one leading "v" or "V" and surrounding white space; drops build metadata ("+...").
std::optional<ReleaseVersion> parse_version(std::string_view text);

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace tuvo::updates
