/*
 * Sets up the background listener as a single running copy and ties its runtime to the app's life.
 * Set-up takes the file lock, records this process as its owner, and moves the lock into the
 * runtime, which the app then manages; the exit event finds it there and stops it.
 */
#include "lib/listener_setup.h"

#include "lib/process_end.h"
#include "listener/loop.h"
#include "platform/file_lock.h"
#include "platform/launch_agent.h"
#include "platform/lock_owner.h"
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
  auto tried = platform::FileLock::try_exclusive(*dir / platform::kListenerLockFile);
  if (!tried) return Err{tried.error()};
  auto& [outcome, lock] = *tried;
  // Another copy holds the lock. end_process does not return, so the code below can count on
  // having a lock.
  if (outcome == platform::FileLock::Outcome::WouldBlock) {
    log::info(kTarget, "summon listener already running; this copy exits");
    end_process(0);
  }
  // Uninstalling finds the listener to stop by this pid, and checks it against the lock.
  if (auto owner = platform::write_lock_owner(*lock); !owner) return owner;
  // The owner is written before this line because the lock is moved away here.
  auto runtime = listener::ListenerRuntime::start(app, *dir, std::move(*lock));
  if (!runtime) return Err{runtime.error()};
  app.manage(std::move(*runtime));
  log::info(kTarget, "summon listener started");
  return {};
}

void on_listener_event(shell::App& app, shell::RunEvent& event) {
  if (event.type == shell::RunEvent::Type::ExitRequested && !event.code) event.prevent_exit();
  // The loop ends before the plugins it uses shut down.
  if (event.type == shell::RunEvent::Type::Exit) {
    // The state is missing when set-up failed before manage, and then there is nothing to stop.
    if (auto runtime = app.state<listener::ListenerRuntime>()) runtime->stop();
  }
}

}  // namespace tuvo::app
