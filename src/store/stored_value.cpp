/*
 * Reads and saves single values in the app's store files through the store plugin. Before a save
 * replaces a value that the caller's check rejects, the file's present bytes are copied aside.
 * Values are rebuilt with their keys in sorted order before they are stored.
 */
#include "store/stored_value.h"

#include <map>
#include <string>

#include "base/format.h"
#include "platform/aside_copy.h"
#include "platform/regular_file.h"
#include "shell/log.h"

namespace tuvo {
namespace {

constexpr std::string_view kLogTarget = "app_lib::store";

}  // namespace

// Works at every depth: {"b":1,"a":{"d":2,"c":3}} is rebuilt by adding a before b, and c before d
// inside a. Arrays keep their order, as it carries meaning.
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

// A store that cannot be opened and a missing key both give nullopt; callers cannot tell them
// apart.
std::optional<Json> read_stored_value(shell::App& app, std::string_view file_name, std::string_view key) {
  auto store = open_app_store(app, file_name);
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
    // Reads the file itself, not the document in memory, so the copy has the exact bytes on disk.
    // A missing or non-regular file leaves nothing to copy, and the save goes ahead.
    auto bytes = platform::read_small_file(file, shell::kMaxStoreBytes);
    if (bytes) {
      auto kept = platform::keep_aside(file, *bytes, "unreadable");
      if (!kept) return Err{kept.error()};
      if (kept->new_copy) {
        log::warn(kLogTarget, "kept the unreadable {} as {}", file.filename().string(), kept->path.filename().string());
      }
    } else if (bytes.error().kind != platform::FileError::Kind::Missing &&
               bytes.error().kind != platform::FileError::Kind::NotRegular) {
      // Without a copy nothing may replace the file.
      return fail(format("cannot keep the unreadable {}: {}", file.string(), bytes.error().message));
    }
  }
  return (*store)->set_and_save(key, with_sorted_keys(value));
}

}  // namespace tuvo
