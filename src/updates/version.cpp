/*
 * Reads version texts such as "v1.4.0-beta.2" into three numbers and an optional pre-release part,
 * and puts two of them in order. The update check parses both the running version and the
 * release's tag here before comparing them.
 */
#include "updates/version.h"

#include <vector>

#include "base/decimal.h"
#include "base/text.h"

namespace tuvo::updates {
namespace {

// Empty pieces are kept, so "1..2" gives three parts and an empty text gives one.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  auto numeric_a = parse_decimal(a);
  auto numeric_b = parse_decimal(b);
  // Numbers compare by value, so 9 is below 10; a number is below any text.
  if (numeric_a && numeric_b) return *numeric_a <=> *numeric_b;
  if (numeric_a) return std::strong_ordering::less;
  if (numeric_b) return std::strong_ordering::greater;
  // Byte by byte; a prefix is below the longer text.
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<ReleaseVersion> parse_version(std::string_view input) {
  const std::string trimmed = text::trim_white_space(input);
  std::string_view rest = trimmed;
  if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  // Build data goes first, so the hyphen in "1.2.0+a-b" does not start a pre-release part.
  rest = rest.substr(0, rest.find('+'));

  ReleaseVersion version;
  if (auto hyphen = rest.find('-'); hyphen != std::string_view::npos) {
    // A hyphen with nothing after it is refused.
    if (hyphen + 1 == rest.size()) return std::nullopt;
    version.pre = std::string(rest.substr(hyphen + 1));
    rest = rest.substr(0, hyphen);
  }
  const auto parts = split(rest, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = parse_decimal(parts[0]);
  auto minor = parse_decimal(parts[1]);
  auto patch = parse_decimal(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  if (!a.pre && !b.pre) return std::strong_ordering::equal;
  // A finished version is above its own pre-releases: 1.4.0 beats 1.4.0-rc.1.
  if (!a.pre) return std::strong_ordering::greater;
  if (!b.pre) return std::strong_ordering::less;
  const auto left = split(*a.pre, '.');
  const auto right = split(*b.pre, '.');
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (auto c = compare_identifiers(left[i], right[i]); std::is_neq(c)) return c;
  }
  // All shared parts are equal, so the longer list wins: beta is below beta.1.
  return left.size() <=> right.size();
}

}  // namespace tuvo::updates
