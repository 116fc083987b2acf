#pragma once
// Turns the `summon` group of the settings into the running summon keys: the Hold-Y hook or
// the global chord, both ending in `hotkey:summon` to the mascot window.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "hotkey/hook.h"
#include "settings/settings.h"
#include "shell/app.h"

namespace tuvo::hotkey {

inline constexpr std::string_view kSummonEvent = "hotkey:summon";
inline constexpr std::string_view kHotkeyLogTarget = "app_lib::hotkey";
inline constexpr std::string_view kChordLogTarget = "app_lib::hotkey::chord";

// Makes the keys follow `summon`. `prompt` allows asking the user for keyboard access. Reads
// nothing from SettingsState; on failure the keys stay as far as the failed step took them.
// Callers that also replace the settings hold SettingsState::change_mutex around both.
// `hook_start` lets another thread give up the Hold-Y hook's start (see start_key_hook).
Status apply_summon_settings(shell::App& app, const Summon& summon, bool prompt, HookStartCancel* hook_start = nullptr);

// Unregisters every global shortcut and forgets the remembered chord; in chord mode registers
// `summon.chord` and remembers it.
Status apply_chord(shell::App& app, const Summon& summon);

// Parses and registers `chord` as the summon shortcut.
Status register_summon_chord(shell::App& app, std::string_view chord);

// The chord `apply_chord` registered last, if any (process-wide).
std::optional<std::string> registered_chord();

// Unregisters every global shortcut of the app; the plugin's error text on failure.
Status unregister_all_shortcuts(shell::App& app);

}  // namespace tuvo::hotkey
