#pragma once
// The listener's summon action: opening the closed app with "--summon", at most once per
// 15 seconds, from the hook's threads or the chord handler.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "listener/key_handover.h"
#include "platform/process.h"

namespace tuvo::listener {

using MonoClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kReopenGuard{15};
inline constexpr std::string_view kRunLogTarget = "app_lib::listener::run";

// When the app was last opened successfully; shared by the loop (which clears it while the
// app runs) and the summon action. The mutex is held for a whole opening.
struct LastOpen {
  std::mutex mutex;
  std::optional<MonoClock::time_point> at;

  void clear() {
    std::lock_guard lock(mutex);
    at.reset();
  }
};

// What opening needs of the system; tests stand in for it.
struct OpenPorts {
  std::function<MonoClock::time_point()> now;
  std::function<Result<std::string>()> executable;
  std::function<Result<platform::ChildProcess>(const platform::ProcessOptions&)> spawn;
  // Runs `wait_for_open_child` with the child on a short thread of its own, then `ended`.
  std::function<void(platform::ChildProcess, std::function<void()> ended)> wait_in_background;
  // The summon keys are let go of just before the app starts, so that it finds them free, and
  // taken back (with what letting go answered) when the start failed or the app has ended.
  // Either may be empty: the keys then stay as they are.
  std::function<KeyHandover::Ticket()> let_go_of_keys;
  std::function<void(KeyHandover::Ticket)> take_keys_back;
  // The program cannot be found (it was removed, and nothing was installed at its path): no
  // summon can ever open the app again. May be empty.
  std::function<void()> program_gone;
};
OpenPorts system_open_ports();

// The application bundle around the executable. This system has no application bundles (a
// packaged Tuvo is a plain program in /usr/bin), so there is never one.
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& executable);

// The executable itself with "--summon", standard streams on the null device, in a process
// group of its own.
platform::ProcessOptions open_command(const std::string& executable);

void open_app_from_listener(LastOpen& last_open, const OpenPorts& ports = system_open_ports());

// Waits for the opened app to end and logs a failure.
void wait_for_open_child(platform::ChildProcess child);

}  // namespace tuvo::listener
