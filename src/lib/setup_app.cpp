#include "lib/setup_app.h"

#include "hotkey/hook.h"
#include "hotkey/notice.h"
#include "lib/run_app.h"
#include "lib/running_lock.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "shell/log.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/store.h"
#include "windows/tray.h"
#include "windows/windows.h"

namespace tuvo::app {
namespace {

constexpr std::string_view kListenerTarget = "app_lib::listener";

void take_running_lock_for_this_run() {
  auto dir = platform::ensure_app_data_dir();
  if (!dir) {
    log::warn(kListenerTarget, "summon listener: {}", dir.error());
    return;
  }
  auto outcome = take_running_lock(*dir);
  if (outcome.lock) {
    hold_running_lock(std::move(*outcome.lock));
  } else if (outcome.warning) {
    log::warn(kListenerTarget, "{}", *outcome.warning);
  }
}

}  // namespace

void add_main_plugins(shell::AppBuilder& builder) {
  (void)builder;
}

void add_main_states(shell::AppBuilder& builder) {
  (void)builder;
}

Status setup_app(shell::App& app) {
  take_running_lock_for_this_run();
  app.set_accessory_mode();

  const Settings loaded = load_settings(app);
  app.manage(std::make_shared<SettingsState>(loaded));
  app.manage(std::make_shared<hotkey::HookState>());
  app.manage(std::make_shared<hotkey::NoticeState>());
  (void)loaded;  // the summon keys join here

  if (auto made = windows::create_windows(app); !made) return made;
  return windows::create_tray(app);
}

}  // namespace tuvo::app
