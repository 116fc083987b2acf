/*
 * Answers the page's requests to read and store the first-run setup state and to ask whether the
 * mock setup is on; each command settles its call once, by a resolve or a reject.
 */
#include "setup/setup_commands.h"

#include "setup/setup_state.h"
#include "shell/command_args.h"
#include "shell/log.h"

namespace tuvo::setup {

void get_setup_state(shell::App& /*app*/, shell::Invocation& call) {
  auto path = resolve_setup_state_path();
  if (!path) return call.responder.reject(path.error());
  // Null stands for a missing, unreadable or non-JSON file alike, so the page gets null rather
  // than a rejection.
  Json state = read_setup_state(*path);
  log::info("app_lib::setup", "first-run setup state: {}", state.is_null() ? "none yet" : "found");
  call.responder.resolve(state);
}

void save_setup_state(shell::App& /*app*/, shell::Invocation& call) {
  auto state = shell::arg<Json>(call, "state");
  if (!state) return call.responder.reject(state.error());
  auto path = resolve_setup_state_path();
  if (!path) return call.responder.reject(path.error());
  if (auto saved = write_setup_state(*path, *state); !saved) return call.responder.reject(saved.error());
  call.responder.resolve(nullptr);
}

void setup_mock_enabled_command(shell::App& /*app*/, shell::Invocation& call) {
  call.responder.resolve(setup_mock_enabled());
}

}  // namespace tuvo::setup
