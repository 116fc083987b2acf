/*
 * Reads and writes a single value under a key of an app store file, and keeps a copy of a file
 * whose value its caller can no longer read. Saving opens the store, tests the value now held with
 * the caller's check, copies the file aside if that check fails, and replaces the value last, so a
 * failed copy leaves the stored value in place.
 */
#include "settings/stored_value.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include "base/format.h"
#include "platform/atomic_file.h"
#include "shell/log.h"

namespace tuvo {
namespace {

constexpr std::string_view kLogTarget = "app_lib::store";

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Appends to the whole file name: settings.json becomes settings.json.unreadable- followed by the
// milliseconds since the epoch.
std::filesystem::path aside_path(const std::filesystem::path& file) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto out = file;
  out += format(".unreadable-{}", ms.count());
  return out;
}

// Rebuilds objects with their keys in byte order at each depth; arrays keep their order, since
// position carries meaning there.
Json with_sorted_keys(const Json& value) {
  if (value.is_object()) {
    std::map<std::string, const Json*> sorted;
    for (const auto& [key, item] : value.items()) sorted.emplace(key, &item);
    Json out = Json::object();
    for (const auto& [key, item] : sorted) out[key] = with_sorted_keys(*item);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(with_sorted_keys(item));
    return out;
  }
  return value;
}

Result<std::shared_ptr<shell::Store>> open_app_store(shell::App& app, std::string_view file_name) {
  auto* plugin = app.plugin<shell::StorePlugin>();
  if (plugin == nullptr) return fail("the store plugin is not installed");
  return plugin->open(file_name);
}

std::optional<Json> read_stored_value(shell::App& app, std::string_view file_name, std::string_view key) {
  auto store = open_app_store(app, file_name);
  // A store that cannot be opened reads as nothing, so the caller sees no error.
  if (!store) return std::nullopt;
  return (*store)->get(key);
}

Status save_stored_value(shell::App& app, std::string_view file_name, std::string_view key, const Json& value,
                         const StoredValueCheck& readable) {
  auto store = open_app_store(app, file_name);
  if (!store) return Err{store.error()};
  auto current = (*store)->get(key);
  if (current && !readable(*current)) {
    const auto& file = (*store)->path();
    std::error_code ec;
    // Without a regular file there is nothing to copy and the save goes on; the error_code
    // overload reports a failed lookup without throwing.
    if (std::filesystem::is_regular_file(file, ec)) {
      auto copy = aside_path(file);
      auto copied = platform::write_file_atomically(copy, read_bytes(file), 0600);
      if (!copied) return copied;
      log::warn(kLogTarget, "kept the unreadable {} as {}", file.filename().string(), copy.filename().string());
    }
  }
  return (*store)->set_and_save(key, with_sorted_keys(value));
}

}  // namespace tuvo
