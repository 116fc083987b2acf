#pragma once
// Putting the summon keys in place when the app starts: the chosen keys with their tries, then
// the chord fallback with its notice.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "hotkey/notice.h"
#include "hotkey/permission_watch.h"
#include "shell/app.h"

namespace tuvo::hotkey {

struct StartupTries {
  int attempts = 7;
  std::chrono::milliseconds pause{150};
  SleepFor sleep = sleep_whole;
};

struct SummonStartup {
  bool applied = false;                // the chosen keys are in force
  std::optional<std::string> failure;  // the last failure of the chosen keys
  bool fallback_registered = false;    // the chord fallback is in force
  std::optional<Notice> notice;        // what was put into NoticeState
  int attempts = 0;                    // tries of the chosen keys
};

// Applies the summon keys of SettingsState without asking for permission: in chord mode up to
// `attempts` times `pause` apart, in Hold-Y mode once. When that fails, logs the fallback
// warning, registers the chord (same tries) and leaves the start-up notice. The stored settings
// keep the chosen mode. Needs SettingsState, HookState and NoticeState.
SummonStartup apply_summon_keys_at_startup(shell::App& app, const StartupTries& tries = {});

// Adds HookState and NoticeState with their defaults when absent (an existing one stays).
void manage_summon_states(shell::App& app);

// Told what became of the summon keys once they are in place.
using SummonStartupDone = std::function<void(const SummonStartup&)>;

// `apply_summon_keys_at_startup` on a thread of its own, kept as one of the app's states (the
// app waits for it when it lets go of its states), so that the windows never wait for the keys:
// a Hold-Y grab that another program still holds (a resting listener) is tried again meanwhile.
// A start-up notice also goes to the chat window, whose page may have asked for it before it
// was there. Where no thread can start, the keys are put in place at once. Once per app: the
// app keeps one such thread, so a second call waits until its keys are in place.
void start_summon_keys(shell::App& app, const StartupTries& tries = {}, SummonStartupDone done = {});

// Waits until what start_summon_keys began is done; the app's exit calls it before its plugins
// end, so the keys are never put in place while the shortcuts' plugin winds down.
void wait_for_summon_keys(shell::App& app);

// Steps 3 to 8 of start-up in their order: loads the settings, adds SettingsState, HookState
// and NoticeState, starts the keyboard-permission watcher (unless told not to), and starts
// putting the summon keys in place (start_summon_keys). Never fails and never waits for the keys.
void setup_settings_and_summon_keys(shell::App& app, const StartupTries& tries = {}, bool start_watcher = true,
                                    SummonStartupDone done = {});

}  // namespace tuvo::hotkey
