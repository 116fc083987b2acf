#pragma once
// Keeps the summon keys working while keyboard access comes and goes: on a loss in Hold-Y mode
// the chord takes over with a notice; on a return Hold-Y is applied again.

#include <chrono>
#include <functional>

#include "base/result.h"
#include "shell/app.h"

namespace tuvo::hotkey {

inline constexpr std::chrono::seconds kPermissionWatchPeriod{2};

using SleepFor = std::function<void(std::chrono::milliseconds)>;

// One period of the watcher: compares the trust with `last`, acts on a change in Hold-Y mode,
// and updates `last`.
void check_keyboard_permission(shell::App& app, bool& last);

// The watcher's body; never returns. `sleep` waits one period (a whole one, even when
// interrupted).
[[noreturn]] void watch_keyboard_permission(shell::App& app, const SleepFor& sleep);

// Starts the watcher thread, kept as one of the app's states: it ends, and is waited for, when
// the app lets go of its states.
Status start_permission_watcher(shell::App& app);

// Sleeps the whole duration, continuing after interruptions.
void sleep_whole(std::chrono::milliseconds duration);

}  // namespace tuvo::hotkey
