#include "hotkey/permission_watch.h"

#include <thread>

#include "base/stoppable_thread.h"
#include "hotkey/hook.h"
#include "hotkey/keyboard_trust.h"
#include "hotkey/notice.h"
#include "hotkey/summon.h"
#include "settings/settings.h"
#include "shell/log.h"

namespace tuvo::hotkey {
namespace {

void on_trust_lost(shell::App& app, const Summon& summon) {
  log::warn(kHotkeyLogTarget, "keyboard permission was switched off; using the chord instead");
  if (auto hook = app.state<HookState>()) disable_key_hook(*hook);
  Summon fallback = summon;
  fallback.mode = SummonMode::Chord;
  auto chord = apply_chord(app, fallback);
  if (!chord) log::warn(kHotkeyLogTarget, "chord fallback could not be registered: {}", chord.error());
  // The notice must not claim a chord that is not registered.
  Notice notice = chord ? needs_permission_notice(summon.chord) : needs_permission_no_chord_notice(summon.chord);
  set_notice(app, notice);
  announce_notice(app, notice);
}

void on_trust_gained(shell::App& app, const Summon& summon) {
  auto applied = apply_summon_settings(app, summon, false);
  if (!applied) {
    log::warn(kHotkeyLogTarget, "keyboard permission granted but Hold-Y failed: {}", applied.error());
  } else {
    log::info(kHotkeyLogTarget, "keyboard permission granted; Hold-Y is on");
  }
}

}  // namespace

void check_keyboard_permission(shell::App& app, bool& last) {
  bool now = keyboard_access_trusted(app);
  auto settings_state = app.state<SettingsState>();
  if (settings_state) {
    // The same lock as the settings commands: the keys and the stored mode change together.
    std::lock_guard change(settings_state->change_mutex);
    Summon summon = settings_state->get().summon;
    if (summon.mode == SummonMode::LongpressY) {
      if (last && !now) on_trust_lost(app, summon);
      if (!last && now) on_trust_gained(app, summon);
    }
  }
  last = now;
}

void sleep_whole(std::chrono::milliseconds duration) {
  // std::this_thread::sleep_for already continues after signals for the rest of the time.
  std::this_thread::sleep_for(duration);
}

void watch_keyboard_permission(shell::App& app, const SleepFor& sleep) {
  bool last = keyboard_access_trusted(app);
  for (;;) {
    sleep(kPermissionWatchPeriod);
    check_keyboard_permission(app, last);
  }
}

namespace {

// Ends a watcher whose thread has been asked to stop.
struct Stopped {};

struct PermissionWatcher : StoppableThread {
  using StoppableThread::StoppableThread;
};

}  // namespace

Status start_permission_watcher(shell::App& app) {
  try {
    // Kept as a state: the app ends the thread, and waits for it, when it lets go of its states,
    // so the thread never looks at an app that is gone.
    app.manage(
        std::make_shared<PermissionWatcher>("tuvo-permission-watch", [&app](const StoppableThread::Pause& pause) {
          try {
            watch_keyboard_permission(app, [&pause](std::chrono::milliseconds period) {
              if (!pause(period)) throw Stopped{};
            });
          } catch (const Stopped&) {
          }
        }));
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

}  // namespace tuvo::hotkey
