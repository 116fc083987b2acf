/*
 * Keeps the table of running downloads, where an entry means its model is busy and the entry's
 * flag carries a cancel request. A slot adds the entry when taken and removes it when destroyed,
 * so the state must outlive its slots.
 */
#include "models/download_state.h"

#include <utility>

namespace tuvo::models {

std::shared_ptr<DownloadState> make_download_state() {
  return std::make_shared<DownloadState>();
}

void insert_cancel_flag(std::map<std::string, CancelFlag>& downloads, const std::string& key, CancelFlag flag) {
  downloads.insert_or_assign(key, std::move(flag));
}

std::optional<DownloadSlot> DownloadSlot::take(DownloadState& state, const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state.mutex);
    // Test and insertion share one lock, so two callers with the same id cannot both get a slot.
    if (state.downloads.contains(id)) return std::nullopt;
    insert_cancel_flag(state.downloads, id, flag);
  }
  return DownloadSlot(state, id, std::move(flag));
}

DownloadSlot::DownloadSlot(DownloadState& state, std::string id, CancelFlag flag)
    : state_(&state), id_(std::move(id)), flag_(std::move(flag)) {}

// The null state marks the moved-from slot, whose destructor then leaves the entry to the new
// owner.
DownloadSlot::DownloadSlot(DownloadSlot&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), id_(std::move(other.id_)), flag_(std::move(other.flag_)) {}

DownloadSlot::~DownloadSlot() {
  if (state_ == nullptr) return;
  std::lock_guard lock(state_->mutex);
  auto it = state_->downloads.find(id_);
  // Only our own entry: the map never holds another for this id while we live.
  if (it != state_->downloads.end() && it->second == flag_) state_->downloads.erase(it);
}

void request_cancel(DownloadState& state, const std::string& id) {
  std::lock_guard lock(state.mutex);
  auto it = state.downloads.find(id);
  // Relaxed order is enough because the flag publishes no other data.
  if (it != state.downloads.end()) it->second->store(true, std::memory_order_relaxed);
}

}  // namespace tuvo::models
