#pragma once
// The page's commands for the summon keys.

#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::hotkey {

void get_notice(shell::App& app, shell::Invocation& call);
void summon_set_paused(shell::App& app, shell::Invocation& call);
void summon_capture_start(shell::App& app, shell::Invocation& call);
void summon_capture_end(shell::App& app, shell::Invocation& call);
void take_launch_summon(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::hotkey
