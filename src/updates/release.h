#pragma once
// The releases API of a public repository: its answer for the latest release read strictly
// (a key given twice, a value of the wrong type or trailing text makes it unreadable), and the
// checks that keep downloads and opened pages inside that repository's releases.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "updates/release_sites.h"

namespace tuvo::updates {

struct Asset {
  std::string name;
  uint64_t size = 0;
  std::string browser_download_url;
  std::optional<std::string> digest;
};

struct Release {
  std::string tag_name;
  std::string html_url;
  std::vector<Asset> assets;
  bool draft = false;
  bool prerelease = false;
  std::optional<std::string> body;
};

// Nothing when the text is not one release object of the API's shape.
std::optional<Release> parse_release(std::string_view text);

// GET "{api}/repos/{repository}/releases/latest". Nothing when the repository has no published
// release (HTTP 404); otherwise the release, or the text of the failure.
Result<std::optional<Release>> fetch_latest_release_record(const ReleaseSites& sites, std::string_view repository,
                                                           std::string_view user_agent);

// "{web}/{repository}/releases/download/": where the repository's release files live.
std::string release_download_prefix(const ReleaseSites& sites, std::string_view repository);
// "{web}/{repository}/": the repository's pages.
std::string release_page_prefix(const ReleaseSites& sites, std::string_view repository);

// True when `url` begins with `prefix` byte for byte, names something after it (not the bare
// prefix, nor the prefix with only a query) and nothing in it can lead out of the prefix once a
// browser or server resolves it: no dot segments (also percent-encoded), no percent-encoded "/"
// or "\", no backslash, no fragment and no control character anywhere, written out or
// percent-encoded.
bool address_is_under(std::string_view url, std::string_view prefix);

// True for an asset name without NUL or other control characters.
bool is_plain_asset_name(std::string_view name);

// The asset's digest as 64 lower-case hexadecimal digits, when it is "sha256:" and 64 of them.
std::optional<std::string> parse_sha256_digest(const Asset& asset);

}  // namespace tuvo::updates
