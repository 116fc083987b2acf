#pragma once
// The main application's parts and its start-up hook.

#include "base/result.h"
#include "shell/app.h"

namespace tuvo::app {

// The plugins of the main application, in order.
void add_main_plugins(shell::AppBuilder& builder);
// The managed states the builder adds before the event loop starts.
Status add_main_states(shell::AppBuilder& builder);

// Runs once on the main thread when the event loop is ready, before any window exists. Only a
// failure to make a window or the tray fails it.
Status setup_app(shell::App& app);

}  // namespace tuvo::app
