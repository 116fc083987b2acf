#pragma once
// Resumable file download: bytes go to "<destination>.part", the SHA-256 is computed while they
// are written, and only a complete, verified file becomes the destination (by a rename).
// Transient failures are retried (after 2 s and 5 s); the cancel flag stops it promptly.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/result.h"
#include "http/client.h"

namespace tuvo::download {

struct Cancelled {};
struct NotEnoughSpace {
  uint64_t needed = 0;
  uint64_t available = 0;
};
struct Corrupted {
  std::string expected;
  std::string got;
};
struct Http {
  uint16_t status = 0;
};
struct Other {
  std::string message;
};

// The failure of a download, in the order the variants are listed to users.
using DownloadError = std::variant<Cancelled, NotEnoughSpace, Corrupted, Http, Other>;

using FreeSpaceProbe = std::function<Result<uint64_t, std::error_code>(const std::filesystem::path&)>;
// (received bytes on disk, total when known)
using ProgressCallback = std::function<void(uint64_t, std::optional<uint64_t>)>;

struct DownloadClient {
  std::vector<std::chrono::milliseconds> retry_delays;
  http::Client http;
  FreeSpaceProbe free_space;
};

// User-Agent "Tuvo-model-downloader", 20 s connect time-out, no request time-out, redirects on.
Result<DownloadClient, DownloadError> create_download_client();

// Blocks until the destination holds the complete file (checked against `expected_sha256` when
// given) or the download failed. `cancel` may be set from any thread.
Result<void, DownloadError> download_file(const DownloadClient& client, const std::string& url,
                                          const std::filesystem::path& destination,
                                          const std::optional<std::string>& expected_sha256,
                                          const ProgressCallback& progress, const std::atomic<bool>& cancel);

std::string describe_download_error(const DownloadError& error);
// The update download's wording (differs for a corrupted file only).
std::string describe_update_download_error(const DownloadError& error);

// Bytes an ordinary user may still write on the file system holding `path`.
Result<uint64_t, std::error_code> probe_free_space(const std::filesystem::path& path);

// Pure pieces, exposed for tests.
struct ContentRangeUnsatisfied {
  std::optional<uint64_t> total;
};
struct ContentRangeSpan {
  uint64_t first = 0;
  std::optional<uint64_t> total;
};
using ContentRange = std::variant<ContentRangeUnsatisfied, ContentRangeSpan>;
std::optional<ContentRange> parse_content_range(std::string_view value);
std::optional<uint64_t> parse_u64(std::string_view text);  // one leading "+" allowed
uint64_t needed_space(uint64_t remaining);                 // remaining + 10 %, saturating
DownloadError map_io_error(std::string_view context, const std::error_code& error);

}  // namespace tuvo::download
