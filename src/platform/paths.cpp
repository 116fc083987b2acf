/*
 * Derives the app's folders from the environment. An absolute XDG variable wins, otherwise a fixed
 * path under HOME is used where there is a fallback, and each lookup reads the environment anew.
 * Resolving creates nothing; only ensure_app_data_dir goes on to create_private_dirs.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/format.h"

namespace tuvo::platform {
namespace {

namespace fs = std::filesystem;

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

Result<fs::path> xdg_base(const char* var, const char* home_relative) {
  // HOME is looked at only when the variable does not count, so a missing HOME is no failure while
  // the XDG variable is absolute.
  if (auto dir = xdg_var(var)) return *dir;
  auto home = home_dir();
  if (!home) return Err{home.error()};
  return *home / home_relative;
}

}  // namespace

Result<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  // A relative HOME is reported like a missing one, so the result does not depend on the working
  // folder.
  if (home == nullptr || home[0] != '/') return fail("HOME is not set");
  return fs::path(home);
}

Result<fs::path> app_data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return Err{base.error()};
  return *base / kBundleIdentifier;
}

Result<fs::path> app_config_dir() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return Err{base.error()};
  return *base / kBundleIdentifier;
}

Result<fs::path> app_log_dir() {
  auto data = app_data_dir();
  if (!data) return data;
  return *data / "logs";
}

Result<fs::path> app_cache_dir() {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return Err{base.error()};
  return *base / kBundleIdentifier;
}

Result<fs::path> autostart_dir() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return Err{base.error()};
  return *base / "autostart";
}

Result<fs::path> runtime_dir() {
  auto dir = xdg_var("XDG_RUNTIME_DIR");
  // No fallback under HOME here: unset, empty or relative all fail.
  if (!dir) return fail("XDG_RUNTIME_DIR is not set");
  return *dir;
}

Status create_private_dirs(const fs::path& dir, unsigned mode) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // Goes from the root down: for "/a/b" it tries "/", "/a" and "/a/b". EEXIST is expected for
    // those present, and they keep their mode.
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return fail(format("cannot create {}: {}", partial.string(), std::strerror(errno)));
    }
  }
  // EEXIST also comes back for a plain file of that name, so the end result is checked.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(format("cannot create {}: not a folder", dir.string()));
  }
  return {};
}

}  // namespace tuvo::platform

namespace tuvo::platform {

Result<std::filesystem::path> resolve_app_data_dir() {
  auto dir = app_data_dir();
  if (!dir) return fail(format("no app data directory: {}", dir.error()));
  return dir;
}

Result<std::filesystem::path> ensure_app_data_dir() {
  auto dir = resolve_app_data_dir();
  if (!dir) return dir;
  if (auto made = create_private_dirs(*dir, 0700); !made) return Err{made.error()};
  return dir;
}

}  // namespace tuvo::platform
