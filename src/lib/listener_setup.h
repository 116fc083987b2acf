#pragma once
// The background listener's application: no windows, no commands.

#include "base/result.h"
#include "shell/app.h"

namespace tuvo::app {

void add_listener_plugins(shell::AppBuilder& builder);
Status setup_summon_listener(shell::App& app);
// Keeps the windowless process running when an exit is requested without a code.
void on_listener_event(shell::App& app, shell::RunEvent& event);

}  // namespace tuvo::app
