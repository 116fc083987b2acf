#pragma once
// Putting the summon keys in place when the app starts: the chosen keys with their tries, then
// the chord fallback with its notice.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "hotkey/hook.h"
#include "hotkey/notice.h"
#include "hotkey/permission_watch.h"
#include "platform/stop_signal.h"
#include "shell/app.h"

namespace tuvo::hotkey {

struct StartupTries {
  int attempts = 7;
  std::chrono::milliseconds pause{150};
  // Waits between tries; empty: a wait that a stop of the start ends early.
  SleepFor sleep;
};

// Ends a start early, from any thread: a settings change takes the keys over, or the app exits.
// The start makes no further try, gives up a hook start under way (its grab is no longer
// retried), and leaves no notice.
struct StartupStop {
  platform::StopSignal signal;
  HookStartCancel hook_start;

  void request() {
    signal.request();
    hook_start.cancel();
  }
};

struct SummonStartup {
  bool applied = false;                // the chosen keys are in force
  std::optional<std::string> failure;  // the last failure of the chosen keys
  bool fallback_registered = false;    // the chord fallback is in force
  std::optional<Notice> notice;        // what was put into NoticeState
  int attempts = 0;                    // tries of the chosen keys
  bool stopped = false;                // a change or the exit ended the start first
};

// Applies the summon keys of SettingsState without asking for permission: in chord mode up to
// `attempts` times `pause` apart, in Hold-Y mode once. When that fails, logs the fallback
// warning, registers the chord (same tries) and leaves the start-up notice. The stored settings
// keep the chosen mode. Each try holds SettingsState::change_mutex, the waits between them do
// not; a `stop` requested before a change takes that lock ends the start before the change
// applies its keys, so the change wins. Needs SettingsState, HookState and NoticeState.
SummonStartup apply_summon_keys_at_startup(shell::App& app, const StartupTries& tries = {},
                                           StartupStop* stop = nullptr);

// Adds HookState and NoticeState with their defaults when absent (an existing one stays).
void manage_summon_states(shell::App& app);

// Told what became of the summon keys once they are in place, or once the start was stopped.
using SummonStartupDone = std::function<void(const SummonStartup&)>;

// `apply_summon_keys_at_startup` on a thread of its own, kept as one of the app's states (the
// app ends it when it lets go of its states), so that the windows never wait for the keys: a
// Hold-Y grab that another program still holds (a resting listener) is tried again meanwhile.
// A start-up notice also goes to the chat window, whose page may have asked for it before it
// was there. Where no thread can start, the keys are put in place at once. Once per app: a
// second call does nothing.
void start_summon_keys(shell::App& app, const StartupTries& tries = {}, const SummonStartupDone& done = {});

// A settings change takes the keys over from their start (call it before taking the change
// lock): the start ends as StartupStop tells, without being waited for.
void take_over_summon_keys(shell::App& app);

// The exit ends the start the same way and waits for its thread, which then ends at once, so
// the keys are never put in place while the shortcuts' plugin winds down.
void stop_summon_keys_start(shell::App& app);

// Steps 3 to 8 of start-up in their order: loads the settings, adds SettingsState, HookState
// and NoticeState, starts the keyboard-permission watcher (unless told not to), and starts
// putting the summon keys in place (start_summon_keys). Never fails and never waits for the keys.
void setup_settings_and_summon_keys(shell::App& app, const StartupTries& tries = {}, bool start_watcher = true,
                                    const SummonStartupDone& done = {});

}  // namespace tuvo::hotkey
