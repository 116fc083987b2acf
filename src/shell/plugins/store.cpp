#include "shell/plugins/store.h"

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "base/format.h"
#include "platform/aside_copy.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "shell/log.h"

namespace tuvo::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "shell::store";

class StoreFile;

// Saves stores a while after their last change, on a thread of its own, so it works the same
// with any main loop.
class SaveScheduler {
 public:
  explicit SaveScheduler(std::chrono::milliseconds delay) : delay_(delay) {}
  SaveScheduler(const SaveScheduler&) = delete;
  SaveScheduler& operator=(const SaveScheduler&) = delete;
  ~SaveScheduler() { stop(); }

  void schedule(const std::shared_ptr<StoreFile>& store);
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop();

  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::pair<Clock::time_point, std::weak_ptr<StoreFile>>> due_;
  bool stopping_ = false;
  std::thread thread_;
};

class StoreFile final : public Store, public std::enable_shared_from_this<StoreFile> {
 public:
  StoreFile(fs::path path, Json document, std::weak_ptr<SaveScheduler> scheduler)
      : path_(std::move(path)), document_(std::move(document)), scheduler_(std::move(scheduler)) {}

  [[nodiscard]] std::optional<Json> get(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    auto it = document_.find(key);
    if (it == document_.end()) return std::nullopt;
    return *it;
  }

  [[nodiscard]] bool has(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    return document_.contains(key);
  }

  void set(std::string_view key, Json value) override {
    {
      std::lock_guard lock(mutex_);
      document_[std::string(key)] = std::move(value);
      ++version_;
    }
    changed();
  }

  void remove(std::string_view key) override {
    {
      std::lock_guard lock(mutex_);
      if (document_.erase(std::string(key)) == 0) return;
      ++version_;
    }
    changed();
  }

  Status set_and_save(std::string_view key, Json value) override {
    std::lock_guard saving(save_mutex_);
    Json candidate;
    uint64_t base_version = 0;
    {
      std::lock_guard lock(mutex_);
      candidate = document_;
      base_version = version_;
    }
    candidate[std::string(key)] = value;
    // Memory changes only once the file holds the new value.
    if (auto written = write(candidate); !written) return written;
    std::lock_guard lock(mutex_);
    document_[std::string(key)] = std::move(value);
    ++version_;
    // When nothing else changed meanwhile, the file now matches memory.
    if (version_ == base_version + 1) saved_version_ = version_;
    return {};
  }

  Status save() override {
    std::lock_guard saving(save_mutex_);
    Json snapshot;
    uint64_t version = 0;
    {
      std::lock_guard lock(mutex_);
      if (version_ == saved_version_) return {};
      snapshot = document_;
      version = version_;
    }
    if (auto written = write(snapshot); !written) return written;
    std::lock_guard lock(mutex_);
    saved_version_ = std::max(saved_version_, version);
    return {};
  }

  [[nodiscard]] Json snapshot() const override {
    std::lock_guard lock(mutex_);
    return document_;
  }

  [[nodiscard]] const fs::path& path() const override { return path_; }

  [[nodiscard]] bool dirty() const {
    std::lock_guard lock(mutex_);
    return version_ != saved_version_;
  }

  void detach_scheduler() {
    std::lock_guard lock(mutex_);
    scheduler_.reset();
  }

 private:
  void changed() {
    std::shared_ptr<SaveScheduler> scheduler;
    {
      std::lock_guard lock(mutex_);
      scheduler = scheduler_.lock();
    }
    if (scheduler) {
      scheduler->schedule(shared_from_this());
      return;
    }
    // The plugin is gone (the app ended): nothing would save later, so save now.
    if (auto saved = save(); !saved) log::warn(kLogTarget, "{}", saved.error());
  }

  Status write(const Json& document) const {
    return platform::write_file_atomically(path_, document.dump(2) + "\n", 0600);
  }

  const fs::path path_;
  mutable std::mutex mutex_;  // guards the members below
  Json document_;
  uint64_t version_ = 0;
  uint64_t saved_version_ = 0;
  std::weak_ptr<SaveScheduler> scheduler_;
  // Saves one at a time, so an older snapshot never lands after a newer one.
  std::mutex save_mutex_;
};

void SaveScheduler::schedule(const std::shared_ptr<StoreFile>& store) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    const auto when = Clock::now() + delay_;
    bool found = false;
    for (auto& [time, entry] : due_) {
      if (entry.lock() == store) {
        time = when;
        found = true;
      }
    }
    if (!found) due_.emplace_back(when, store);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  wake_.notify_all();
}

void SaveScheduler::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto next = due_.front().first;
    for (const auto& entry : due_) next = std::min(next, entry.first);
    if (Clock::now() < next) {
      wake_.wait_until(lock, next);
      continue;
    }
    std::vector<std::shared_ptr<StoreFile>> ready;
    const auto now = Clock::now();
    std::erase_if(due_, [&](const auto& entry) {
      if (entry.first > now) return false;
      if (auto store = entry.second.lock()) ready.push_back(std::move(store));
      return true;
    });
    lock.unlock();
    for (const auto& store : ready) {
      // A failed save keeps the changes in memory; the next change or the exit tries again.
      if (auto saved = store->save(); !saved) log::warn(kLogTarget, "{}", saved.error());
    }
    ready.clear();
    lock.lock();
  }
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Keeps the unreadable file aside before anyone replaces it; a file that stays unreadable is
// kept once, not again at every start.
bool keep_unreadable_copy(const fs::path& path, const std::string& bytes) {
  auto kept = platform::keep_aside(path, bytes, "corrupt");
  if (!kept) {
    log::warn(kLogTarget, "{}", kept.error());
    return false;
  }
  if (kept->new_copy) {
    log::warn(kLogTarget, "kept a copy of the unreadable {} as {}", path.string(), kept->path.string());
  } else {
    log::warn(kLogTarget, "{} is still unreadable; its copy is {}", path.string(), kept->path.string());
  }
  return true;
}

Result<Json> load_document(const fs::path& path) {
  auto bytes = platform::read_small_file(path, kMaxStoreBytes);
  if (!bytes) {
    const auto& error = bytes.error();
    if (error.kind == platform::FileError::Kind::Missing) return Json::object();
    if (error.kind == platform::FileError::Kind::NotRegular) {
      // A FIFO, a device or a link holds nothing to keep; the next save puts a file in its place.
      log::warn(kLogTarget, "cannot read {}: it is {}; the store starts empty", path.string(), error.message);
      return Json::object();
    }
    if (error.kind == platform::FileError::Kind::TooLarge) {
      // Too large to keep a copy of: the file stays as it is and the store does not open.
      log::warn(kLogTarget, "cannot read {}: it is {}; the file is left as it is", path.string(), error.message);
    }
    return fail(format("cannot read {}: {}", path.string(), error.message));
  }
  Json document = parse_json_document(*bytes);
  if (document.is_discarded() || !document.is_object()) {
    // Once a copy is safe, the store starts empty so the app can go on saving; without a copy
    // the file is left alone and the store does not open.
    if (keep_unreadable_copy(path, *bytes)) return Json::object();
    return fail(format("{} does not hold a JSON object", path.string()));
  }
  return document;
}

}  // namespace

struct StorePlugin::Impl {
  std::optional<fs::path> dir;
  std::shared_ptr<SaveScheduler> scheduler;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<StoreFile>, std::less<>> stores;

  void flush_all() {
    std::vector<std::shared_ptr<StoreFile>> open;
    {
      std::lock_guard lock(mutex);
      for (const auto& [name, store] : stores) open.push_back(store);
    }
    for (const auto& store : open) {
      if (auto saved = store->save(); !saved) log::error(kLogTarget, "{}", saved.error());
    }
  }
};

StorePlugin::StorePlugin(std::optional<fs::path> dir, std::chrono::milliseconds save_delay)
    : impl_(std::make_unique<Impl>()) {
  impl_->dir = std::move(dir);
  impl_->scheduler = std::make_shared<SaveScheduler>(save_delay);
}

StorePlugin::~StorePlugin() {
  impl_->scheduler->stop();
  impl_->flush_all();
  std::lock_guard lock(impl_->mutex);
  for (const auto& [name, store] : impl_->stores) store->detach_scheduler();
}

Status StorePlugin::setup(App& /*app*/) {
  return {};
}

void StorePlugin::on_loop_stopped(App& /*app*/) {
  impl_->flush_all();
}

void StorePlugin::on_exit(App& /*app*/) {
  impl_->scheduler->stop();
  impl_->flush_all();
  std::lock_guard lock(impl_->mutex);
  for (const auto& [name, store] : impl_->stores) store->detach_scheduler();
}

Result<std::shared_ptr<Store>> StorePlugin::open(std::string_view file_name) {
  if (!is_plain_file_name(file_name)) return fail(format("'{}' is not a store file name", file_name));
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->stores.find(file_name); it != impl_->stores.end()) return std::shared_ptr<Store>(it->second);

  fs::path dir;
  if (impl_->dir) {
    dir = *impl_->dir;
  } else {
    auto data = platform::ensure_app_data_dir();
    if (!data) return Err{data.error()};
    dir = *data;
  }
  auto path = dir / std::string(file_name);
  auto document = load_document(path);
  if (!document) return Err{document.error()};
  auto store = std::make_shared<StoreFile>(path, std::move(*document), impl_->scheduler);
  impl_->stores.emplace(std::string(file_name), store);
  return std::shared_ptr<Store>(store);
}

}  // namespace tuvo::shell
