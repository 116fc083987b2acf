// The window system module's entry points: the executable opens the module only when it opens
// windows, checks that it is of its own build, and makes its backend here.

#include <string_view>
#include <type_traits>

#include "shell/gtk/gtk_backend.h"
#include "shell/gtk_module.h"
#include "shell/log.h"

namespace {

using tuvo::shell::GtkModuleHost;

// This copy of the logger hands every line to the executable's, which filters by its level and
// writes to the sinks its log plugin installed.
void forward_log_lines(const GtkModuleHost& host) {
  tuvo::log::clear_sinks();
  tuvo::log::set_max_level(tuvo::log::Level::Trace);
  tuvo::log::add_sink(
      [write = host.write_log](tuvo::log::Level level, std::string_view target, std::string_view message) {
        write(static_cast<int>(level), target.data(), target.size(), message.data(), message.size());
      });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* tuvo_gtk_module_build_id() {
  return tuvo::shell::kBuildId;
}

extern "C" __attribute__((visibility("default"))) tuvo::shell::Backend* tuvo_gtk_module_open(
    const GtkModuleHost* host) {
  if (host == nullptr || host->write_log == nullptr) return nullptr;
  forward_log_lines(*host);
  return tuvo::shell::make_gtk_backend().release();
}

// Checked when the module is built: the entry points have the types the executable calls.
static_assert(std::is_same_v<decltype(&tuvo_gtk_module_build_id), tuvo::shell::GtkModuleBuildId>);
static_assert(std::is_same_v<decltype(&tuvo_gtk_module_open), tuvo::shell::GtkModuleOpen>);
