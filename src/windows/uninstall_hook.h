#pragma once
// Uninstalling, as the tray menu starts it.

#include "shell/app.h"

namespace tuvo::windows {

// Removes the app (and with `delete_data` its data) and ends it.
void run_uninstall(shell::App& app, bool delete_data);

}  // namespace tuvo::windows
