#pragma once
// The listener's launch agent: registering it (written once, then only when it changes),
// starting it, stopping and removing it, and starting it when the app quits.

#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/launch_agent.h"
#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::listener {

inline constexpr std::string_view kAgentLogTarget = "app_lib::listener::agent";

// The launch agent the app uses: the one a `LaunchAgent` state holds (tests give their own),
// else this system's.
struct LaunchAgent {
  std::shared_ptr<platform::LaunchAgentBackend> backend;
};
std::shared_ptr<platform::LaunchAgentBackend> launch_agent(const shell::App& app);

// Writes the registration when it is missing or differs, loads it, and starts the listener; a
// running listener whose program file has been replaced makes way for a new one. Answers the
// first failure's text.
Status register_launch_agent(platform::LaunchAgentBackend& agent);

// Stops a running listener and removes the registration (a missing one counts as removed).
Status unregister_launch_agent(platform::LaunchAgentBackend& agent);

// What the app does as it ends: when no listener runs, or one whose program file has been
// replaced (it is stopped first), and the registration exists, it starts one, without waiting
// for it. A failure is logged.
void start_listener_after_exit(platform::LaunchAgentBackend& agent);

// Command of the page, no arguments: `register_launch_agent` on a worker thread; null or the
// failure's text.
void summon_listener_ensure(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::listener
