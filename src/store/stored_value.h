#pragma once
// One value kept under one key of a store file of the key-value store plugin, such as the
// settings in "settings.json". Writes replace the file atomically (the store's own save);
// a stored value that its reader cannot take is copied aside before it is replaced, so the
// user's data is never silently destroyed.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/plugins/store.h"

namespace tuvo {

// The open store with this file name, or the plugin's error text.
Result<std::shared_ptr<shell::Store>> open_app_store(shell::App& app, std::string_view file_name);

// The value under `key`; nothing when the store cannot be opened or has no such key.
std::optional<Json> read_stored_value(shell::App& app, std::string_view file_name, std::string_view key);

// Whether the reader of a stored value takes it.
using StoredValueCheck = std::function<bool(const Json&)>;

// Sets `key` to `value` and saves the store file at once. A present value that `readable`
// rejects is copied aside first, as "<name>.unreadable-<milliseconds since the epoch>". On failure the file keeps what
// it held and the error text is returned.
Status save_stored_value(shell::App& app, std::string_view file_name, std::string_view key, const Json& value,
                         const StoredValueCheck& readable);

// Objects with their keys in ascending byte order, as stored files list them.
Json with_sorted_keys(const Json& value);

}  // namespace tuvo
