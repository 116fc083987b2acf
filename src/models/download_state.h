#pragma once
// The running model downloads: one cancel flag per model id, so at most one download of a
// model runs at a time and a cancel reaches the right one.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tuvo::models {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct DownloadState {
  std::mutex mutex;  // held only to test, insert, flag or remove an entry
  std::map<std::string, CancelFlag> downloads;
};

std::shared_ptr<DownloadState> make_download_state();

// Puts `flag` under `key`, replacing the entry of an equal key.
void insert_cancel_flag(std::map<std::string, CancelFlag>& downloads, const std::string& key, CancelFlag flag);

// Holds a model's entry in the state for its lifetime; the entry goes when the slot does.
class DownloadSlot {
 public:
  // Nothing when the model is downloading already.
  static std::optional<DownloadSlot> take(DownloadState& state, const std::string& id);

  DownloadSlot(DownloadSlot&& other) noexcept;
  DownloadSlot& operator=(DownloadSlot&&) = delete;
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  ~DownloadSlot();

  [[nodiscard]] const std::atomic<bool>& cancel_flag() const { return *flag_; }

 private:
  DownloadSlot(DownloadState& state, std::string id, CancelFlag flag);

  DownloadState* state_;
  std::string id_;
  CancelFlag flag_;
};

// Sets the cancel flag of that model's running download; nothing when none runs.
void request_cancel(DownloadState& state, const std::string& id);

}  // namespace tuvo::models
