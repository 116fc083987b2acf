#pragma once
// The page's commands for the first-run setup state.

#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::setup {

void get_setup_state(shell::App& app, shell::Invocation& call);
void save_setup_state(shell::App& app, shell::Invocation& call);
void setup_mock_enabled_command(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::setup
