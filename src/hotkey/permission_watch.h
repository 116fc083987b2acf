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

// Starts the detached thread "tuvo-permission-watch". The app must outlive the process's
// threads (it does: the main app lives until exit).
Status start_permission_watcher(shell::App& app);

// Sleeps the whole duration, continuing after interruptions.
void sleep_whole(std::chrono::milliseconds duration);

}  // namespace tuvo::hotkey
