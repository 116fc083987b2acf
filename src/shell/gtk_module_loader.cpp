/*
 * Loads the GTK module, looks up its entry point and asks it for a backend, lending it this side's
 * logger; each step that fails comes back as an error result.
 */
#include "shell/gtk_module_loader.h"

#include <string_view>

#include "base/format.h"
#include "platform/shared_library.h"
#include "shell/gtk_module.h"
#include "shell/log.h"

namespace tuvo::shell {
namespace {

void write_log(int level, const char* target, size_t target_size, const char* message, size_t message_size) {
  log::write(static_cast<log::Level>(level), std::string_view(target, target_size),
             std::string_view(message, message_size));
}

}  // namespace

Result<std::unique_ptr<Backend>> open_gtk_backend() {
  auto library = platform::open_program_library(kGtkModuleFile, "the window system");
  if (!library) return Err{library.error()};
  GtkModuleOpen open = nullptr;
  platform::EntryBinder bind(*library, "", "the window system");
  bind(kGtkModuleEntry, open);
  // Checked before the call below, because `open` starts out null.
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  // `host` lives only until this function returns; the module holds its version against its own.
  const GtkModuleHost host{kGtkModuleVersion, write_log};
  Backend* backend = open(&host);
  if (backend == nullptr) return fail(format("{} is from another build of Tuvo", kGtkModuleFile));
  return std::unique_ptr<Backend>(backend);
}

}  // namespace tuvo::shell
