#include "windows/uninstall_hook.h"

#include "shell/log.h"

namespace tuvo::windows {

void run_uninstall(shell::App& /*app*/, bool delete_data) {
  // Uninstalling is not available in this build yet; the app keeps running.
  log::warn("app_lib::uninstall", "uninstall requested (delete data: {}) but uninstalling is not available yet",
            delete_data);
}

}  // namespace tuvo::windows
