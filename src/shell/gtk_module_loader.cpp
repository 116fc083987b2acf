#include "shell/gtk_module_loader.h"

#include <filesystem>
#include <string>
#include <string_view>

#include "base/format.h"
#include "platform/shared_library.h"
#include "shell/gtk_module.h"
#include "shell/log.h"

namespace tuvo::shell {
namespace {

// Enough of a build identifier to tell two apart in a message.
constexpr size_t kShownIdChars = 12;

void write_log(int level, const char* target, size_t target_size, const char* message, size_t message_size) {
  log::write(static_cast<log::Level>(level), std::string_view(target, target_size),
             std::string_view(message, message_size));
}

// The module's entry point, when `library` (opened from `path`) is this build's module. A module
// without an identifier is from a build older than the identifiers.
Result<GtkModuleOpen> entry_of_this_build(void* library, const std::string& path) {
  // As a person reads it: the run path gives lib/tuvo as bin/../lib/tuvo.
  const std::string shown = std::filesystem::path(path).lexically_normal().string();
  GtkModuleOpen open = nullptr;
  GtkModuleBuildId build_id = nullptr;
  platform::EntryBinder bind(library, "", shown);
  bind(kGtkModuleEntry, open);
  bind(kGtkModuleBuildIdEntry, build_id);
  if (open == nullptr) return Err{bind.bound().error()};
  const char* id = build_id != nullptr ? build_id() : nullptr;
  const std::string_view module_id = id != nullptr ? id : "unknown";
  if (module_id != kBuildId) {
    return fail(format("{} is from another build of Tuvo (module build {}, tuvo build {})", shown,
                       module_id.substr(0, kShownIdChars), std::string_view(kBuildId).substr(0, kShownIdChars)));
  }
  return open;
}

}  // namespace

Result<std::unique_ptr<Backend>> open_gtk_backend() {
  constexpr const char* kWhat = "the window system";
  const std::string path = platform::find_program_library(kGtkModuleFile);
  auto library = platform::open_shared_library(path, kWhat);
  if (!library) return Err{library.error()};
  auto open = entry_of_this_build(*library, path);
  if (!open) return fail(format("{} could not be loaded: {}", kWhat, open.error()));
  const GtkModuleHost host{write_log};
  Backend* backend = (*open)(&host);
  if (backend == nullptr) return fail(format("{} made no window system", path));
  return std::unique_ptr<Backend>(backend);
}

}  // namespace tuvo::shell
