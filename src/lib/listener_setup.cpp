#include "lib/listener_setup.h"

#include <cstdlib>

#include "platform/file_lock.h"
#include "platform/paths.h"
#include "shell/log.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/log_plugin.h"

namespace tuvo::app {
namespace {

constexpr std::string_view kTarget = "app_lib::listener::run";

}  // namespace

void add_listener_plugins(shell::AppBuilder& builder) {
  builder.plugin(std::make_unique<shell::LogPlugin>(
      log::Level::Info, std::vector<shell::LogTarget>{shell::LogTarget::standard_output(),
                                                      shell::LogTarget::log_file("summon-listener")}));
  builder.plugin(std::make_unique<shell::GlobalShortcutPlugin>());
}

Status setup_summon_listener(shell::App& app) {
  app.set_accessory_mode();
  auto dir = platform::ensure_app_data_dir();
  if (!dir) return Err{dir.error()};
  auto tried = platform::FileLock::try_exclusive(*dir / "summon-listener.lock");
  if (!tried) return Err{tried.error()};
  auto& [outcome, lock] = *tried;
  if (outcome == platform::FileLock::Outcome::WouldBlock) {
    log::info(kTarget, "summon listener already running; this copy exits");
    std::exit(0);
  }
  // The lock is kept for the life of the process.
  static std::optional<platform::FileLock> listener_lock;
  listener_lock = std::move(lock);
  log::info(kTarget, "summon listener started");
  return {};
}

void on_listener_event(shell::App& /*app*/, shell::RunEvent& event) {
  if (event.type == shell::RunEvent::Type::ExitRequested && !event.code) event.prevent_exit();
}

}  // namespace tuvo::app
