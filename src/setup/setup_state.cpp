#include "setup/setup_state.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "platform/aside_copy.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "shell/log.h"

namespace tuvo::setup {

namespace {

constexpr std::string_view kLogTarget = "app_lib::setup";
// Files larger than this cannot be a state we wrote; they are not read into memory.
constexpr size_t kMaxReadBytes = 4 * kMaxSetupStateBytes;

// What the reader makes of the file: a value, or none with the bytes it could not take.
struct StoredState {
  Json value;                                     // null when there is none
  std::optional<platform::FileError> read_error;  // the file could not be read at all
  std::optional<std::string> unparsable_bytes;    // the file was read but holds no JSON value
};

StoredState read_stored_state(const std::filesystem::path& path) {
  auto text = platform::read_small_file(path, kMaxReadBytes);
  if (!text) return {nullptr, text.error(), std::nullopt};
  Json value = parse_json_document(*text);
  if (value.is_discarded()) return {nullptr, std::nullopt, std::move(*text)};
  return {std::move(value), std::nullopt, std::nullopt};
}

// Before a save replaces a file the reader could not take, its bytes are kept beside it: a copy
// when they could be read, else the file itself moved aside. Without that nothing replaces it.
Status keep_unreadable_state(const std::filesystem::path& path) {
  const StoredState stored = read_stored_state(path);
  const bool cannot_copy = stored.read_error && (stored.read_error->kind == platform::FileError::Kind::TooLarge ||
                                                 stored.read_error->kind == platform::FileError::Kind::Unreadable);
  // A readable state, no file, or a FIFO, device, folder or link: nothing to keep.
  if (!stored.unparsable_bytes && !cannot_copy) return {};
  auto kept = stored.unparsable_bytes ? platform::keep_aside(path, *stored.unparsable_bytes, "unreadable")
                                      : platform::move_aside(path, "unreadable");
  if (!kept) return fail(format("cannot keep the unreadable {}: {}", path.filename().string(), kept.error()));
  if (kept->new_copy) {
    log::warn(kLogTarget, "kept the unreadable {} as {}", path.filename().string(), kept->path.filename().string());
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> resolve_setup_state_path() {
  auto data_dir = platform::resolve_app_data_dir();
  if (!data_dir) return Err{data_dir.error()};
  return *data_dir / "setup.json";
}

Json read_setup_state(const std::filesystem::path& path) {
  StoredState stored = read_stored_state(path);
  if (stored.read_error && stored.read_error->kind != platform::FileError::Kind::Missing) {
    log::warn(kLogTarget, "cannot read the setup state {}: {}", path.string(), stored.read_error->message);
  }
  return std::move(stored.value);
}

Status write_setup_state(const std::filesystem::path& path, const Json& state) {
  std::string text;
  try {
    text = state.dump(2);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
  if (text.size() > kMaxSetupStateBytes) return fail("setup state is unexpectedly large");
  if (path.has_parent_path()) {
    if (auto created = platform::create_private_dirs(path.parent_path()); !created) {
      return Err{created.error()};
    }
  }
  if (auto kept = keep_unreadable_state(path); !kept) return kept;
  auto replaced = platform::replace_file_atomically(path, text, 0600);
  if (!replaced) {
    if (replaced.error().step == platform::ReplaceFailure::Step::Rename) {
      return fail(format("cannot save setup state: {}", replaced.error().reason));
    }
    return fail(format("cannot write setup state: {}", replaced.error().reason));
  }
  return {};
}

bool setup_mock_enabled() {
  const char* value = std::getenv("TUVO_MOCK_SETUP");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace tuvo::setup
