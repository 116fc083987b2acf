#include "lib/setup_app.h"

#include "audio/session.h"
#include "base/format.h"
#include "hotkey/hook.h"
#include "hotkey/notice.h"
#include "hotkey/startup.h"
#include "lib/run_app.h"
#include "lib/running_lock.h"
#include "models/download_state.h"
#include "ollama/state.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "shell/log.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/http_plugin.h"
#include "shell/plugins/log_plugin.h"
#include "shell/plugins/single_instance.h"
#include "shell/plugins/store.h"
#include "stt/final_pass.h"
#include "stt/stt_state.h"
#include "updates/update_state.h"
#include "windows/tray.h"
#include "windows/windows.h"

namespace tuvo::app {
namespace {

constexpr std::string_view kListenerTarget = "app_lib::listener";
// The only addresses the page may reach through the HTTP plugin: the local model server.
constexpr std::string_view kPageHttpScope = "http://127.0.0.1:11434/*";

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
  builder.plugin(std::make_unique<shell::SingleInstancePlugin>(on_second_instance));
  builder.plugin(std::make_unique<shell::LogPlugin>(
      log::Level::Info, std::vector<shell::LogTarget>{shell::LogTarget::standard_output()}));
  builder.plugin(std::make_unique<shell::StorePlugin>());
  builder.plugin(std::make_unique<shell::GlobalShortcutPlugin>());
  builder.plugin(std::make_unique<shell::HttpPlugin>(std::vector<std::string>{std::string(kPageHttpScope)}));
  builder.plugin(std::make_unique<shell::AutostartPlugin>());
  builder.plugin(std::make_unique<shell::DialogPlugin>());
}

Status add_main_states(shell::AppBuilder& builder) {
  builder.manage(audio::make_audio_state());
  builder.manage(models::make_download_state());
  builder.manage(stt::make_stt_state());
  // One place decides where releases are looked up, for the update check and the Ollama installer.
  const updates::ReleaseSites sites;
  auto ollama = ollama::make_ollama_state();
  if (!ollama) return fail(format("HTTP client for Ollama: {}", ollama.error()));
  (*ollama)->installer.sites = sites;
  builder.manage(std::move(*ollama));
  builder.manage(stt::make_final_pass_state());
  builder.manage(updates::make_update_state(sites));
  return {};
}

Status setup_app(shell::App& app) {
  take_running_lock_for_this_run();
  app.set_accessory_mode();

  // Settings, the summon keys' states, the permission watcher and the keys themselves, with
  // the chord as the fallback; never fails. The keys are put in place off the main thread:
  // the windows never wait for a grab that another program still holds.
  hotkey::setup_settings_and_summon_keys(app);

  if (auto made = windows::create_windows(app); !made) return made;
  return windows::create_tray(app);
}

}  // namespace tuvo::app
