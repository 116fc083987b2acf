#include "setup/setup_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/format.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "shell/log.h"

namespace tuvo::setup {

namespace {

// Files larger than this cannot be a state we wrote; they are not read into memory.
constexpr size_t kMaxReadBytes = 4 * kMaxSetupStateBytes;

std::string errno_text(int error) {
  return std::strerror(error);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

Status write_synced(const std::filesystem::path& path, std::string_view text) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(format("cannot write setup state: {}", errno_text(errno)));
  if (!write_all(fd.get(), text) || ::fsync(fd.get()) != 0 || !fd.close()) {
    return fail(format("cannot write setup state: {}", errno_text(errno)));
  }
  return {};
}

void sync_folder(const std::filesystem::path& dir) {
  platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

Result<std::filesystem::path> resolve_setup_state_path() {
  auto data_dir = platform::resolve_app_data_dir();
  if (!data_dir) return Err{data_dir.error()};
  return *data_dir / "setup.json";
}

Json read_setup_state(const std::filesystem::path& path) {
  auto text = platform::read_small_file(path, kMaxReadBytes);
  if (!text) {
    if (text.error().kind != platform::FileError::Kind::Missing) {
      log::warn("app_lib::setup", "cannot read the setup state {}: {}", path.string(), text.error().message);
    }
    return nullptr;
  }
  Json value = parse_json_document(*text);
  if (value.is_discarded()) return nullptr;
  return value;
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
  std::filesystem::path temp = path;
  temp.replace_extension("json.tmp");
  if (auto written = write_synced(temp, text); !written) return written;
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    return fail(format("cannot save setup state: {}", errno_text(errno)));
  }
  if (path.has_parent_path()) sync_folder(path.parent_path());
  return {};
}

bool setup_mock_enabled() {
  const char* value = std::getenv("TUVO_MOCK_SETUP");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace tuvo::setup
