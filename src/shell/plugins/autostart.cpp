/*
 * Turns launch at login on and off by writing or deleting one desktop entry. The file's presence
 * is the only record of the setting, so the plugin keeps no flag that could disagree with it.
 * setup takes the file name and the entry's texts from the app's configuration, and handle maps
 * the page's commands to enable, disable and is_enabled. All three find the file through
 * entry_path, so they agree on which one it is.
 */
#include "shell/plugins/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/atomic_file.h"
#include "platform/desktop_entry.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/app.h"

namespace tuvo::shell {
namespace {

namespace fs = std::filesystem;

}  // namespace

AutostartPlugin::AutostartPlugin(std::vector<std::string> args, std::optional<fs::path> dir,
                                 std::optional<std::string> program)
    : args_(std::move(args)), dir_(std::move(dir)), program_(std::move(program)) {}

Status AutostartPlugin::setup(App& app) {
  identifier_ = app.config().identifier.empty() ? std::string(platform::kBundleIdentifier) : app.config().identifier;
  // The identifier becomes a file name, and a slash in it, as in `a/b`, would put the entry in
  // another folder.
  if (identifier_.find('/') != std::string::npos || identifier_ == "." || identifier_ == "..") {
    return fail(format("'{}' cannot name an autostart entry", identifier_));
  }
  product_name_ = app.config().product_name.empty() ? identifier_ : app.config().product_name;
  description_ = app.config().description;
  return {};
}

Result<fs::path> AutostartPlugin::entry_path() const {
  fs::path dir;
  if (dir_) {
    dir = *dir_;
  } else {
    auto found = platform::autostart_dir();
    if (!found) return Err{found.error()};
    dir = *found;
  }
  // Still empty when setup has not run; the bundle identifier then names the file.
  const std::string& id = identifier_.empty() ? std::string(platform::kBundleIdentifier) : identifier_;
  return dir / (id + ".desktop");
}

Status AutostartPlugin::enable() {
  auto path = entry_path();
  if (!path) return Err{path.error()};
  std::string program;
  if (program_) {
    program = *program_;
  } else {
    auto found = platform::running_executable();
    if (!found) return fail(format("cannot find the running program: {}", found.error()));
    program = *found;
  }
  auto text =
      platform::desktop_entry_text({product_name_.empty() ? identifier_ : product_name_, description_, program, args_});
  if (!text) return Err{text.error()};
  // The autostart folder is shared with other programs: created 0700 only when missing.
  if (auto made = platform::create_private_dirs(path->parent_path(), 0700); !made) return made;
  // Enabling again writes the entry anew, so a program that has moved gets its present path
  // recorded.
  return platform::write_file_atomically(*path, *text, 0600);
}

Status AutostartPlugin::disable() {
  auto path = entry_path();
  if (!path) return Err{path.error()};
  // An entry that is already gone counts as success, so disabling twice does no harm.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return fail(format("cannot remove {}: {}", path->string(), std::strerror(errno)));
  }
  return {};
}

Result<bool> AutostartPlugin::is_enabled() const {
  auto path = entry_path();
  if (!path) return Err{path.error()};
  std::error_code ec;
  // Looks only for the file, not at its content. With `ec` passed, a failed lookup reads as not
  // enabled instead of throwing.
  return fs::is_regular_file(*path, ec);
}

bool AutostartPlugin::handle(App& /*app*/, std::string_view command, Invocation& call) {
  if (command == "enable" || command == "disable") {
    auto done = command == "enable" ? enable() : disable();
    if (!done) {
      call.responder.reject(done.error());
    } else {
      call.responder.resolve(nullptr);
    }
    return true;
  }
  if (command == "is_enabled") {
    auto enabled = is_enabled();
    if (!enabled) {
      call.responder.reject(enabled.error());
    } else {
      call.responder.resolve(*enabled);
    }
    return true;
  }
  return false;
}

}  // namespace tuvo::shell
