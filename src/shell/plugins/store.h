#pragma once
// The key-value store plugin: one JSON object per file in the app's data folder, shared per
// process (opening the same name twice gives the same store). `set` changes the value in
// memory and saves about 100 ms after the last change; `save` writes a temporary file, syncs
// it and renames it over the old one; pending changes are flushed as soon as the app's main loop
// stops, before the exit's slower steps, and again when the app exits.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/plugin.h"

namespace tuvo::shell {

// Store files are small documents; anything larger is not ours.
inline constexpr size_t kMaxStoreBytes = size_t{16} * 1024 * 1024;

class Store {
 public:
  virtual ~Store() = default;

  [[nodiscard]] virtual std::optional<Json> get(std::string_view key) const = 0;
  [[nodiscard]] virtual bool has(std::string_view key) const = 0;
  // Changes the value in memory; saved about 100 ms after the last change.
  virtual void set(std::string_view key, Json value) = 0;
  virtual void remove(std::string_view key) = 0;
  // Changes the value and saves at once. When the save fails, the previous value stays in
  // memory and on disk, and the error is returned.
  virtual Status set_and_save(std::string_view key, Json value) = 0;
  // Writes all pending changes now.
  virtual Status save() = 0;
  // The whole document, as it is in memory.
  [[nodiscard]] virtual Json snapshot() const = 0;
  [[nodiscard]] virtual const std::filesystem::path& path() const = 0;
};

class StorePlugin final : public Plugin {
 public:
  // Stores live in `dir`; by default the app's data folder.
  explicit StorePlugin(std::optional<std::filesystem::path> dir = std::nullopt,
                       std::chrono::milliseconds save_delay = std::chrono::milliseconds(100));
  ~StorePlugin() override;

  [[nodiscard]] std::string_view name() const override { return "store"; }
  Status setup(App& app) override;
  void on_loop_stopped(App& app) override;
  void on_exit(App& app) override;

  // Opens (or returns the already open) store with this file name, such as "settings.json".
  // A file that does not hold a JSON object fails to open with a message.
  Result<std::shared_ptr<Store>> open(std::string_view file_name);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tuvo::shell
