#pragma once
// Putting one speech model on disk: download the archive, unpack it into a staging folder,
// sync it, move it into place with one rename, and only then write the marker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "download/downloader.h"
#include "models/download_state.h"

namespace tuvo::models {

// Receives each `download:progress` payload.
using ProgressSink = std::function<void(const Json&)>;

Json progress_payload(const std::string& id, uint64_t received, std::optional<uint64_t> total);
Json unpacking_payload(const std::string& id);

// Forwards at most one report per 100 ms; the first and the last (received == total) always.
class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kInterval{100};

  ProgressThrottle(std::string id, ProgressSink sink, Clock clock = std::chrono::steady_clock::now);
  void operator()(uint64_t received, std::optional<uint64_t> total);

 private:
  std::string id_;
  ProgressSink sink_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_forwarded_;
};

struct InstallRequest {
  std::filesystem::path models_dir;
  std::string id;
  std::string url;
  std::string sha256;
};

// Builds the download client; tests hand in one with short retry delays.
using ClientFactory = std::function<Result<download::DownloadClient, download::DownloadError>()>;

struct InstallOptions {
  ClientFactory make_client = download::create_download_client;
};

// The blocking work of one install; succeeds at once for an installed model.
Status download_model_task(const InstallRequest& request, const std::atomic<bool>& cancel, const ProgressSink& sink,
                           const InstallOptions& options = {});

// Removes an installed model: its marker first, then its folder. "Not found" is no failure.
Status remove_model_dir(const std::filesystem::path& models_dir, const std::string& id);

// One install under the model's download slot: refused while another install of the model
// runs; with `force` the old model is removed once the slot is ours.
Status install_model(DownloadState& state, const InstallRequest& request, bool force, const ProgressSink& sink,
                     const InstallOptions& options = {});

}  // namespace tuvo::models
