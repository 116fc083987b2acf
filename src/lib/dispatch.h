#pragma once

#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::commands {

// Routes a page command by name. Returns false for an unknown name (the framework then
// answers "Command {} not found").
bool dispatch_command(shell::App& app, shell::Invocation& call);

// Asks the app to end with code 0.
void quit_app(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::commands
