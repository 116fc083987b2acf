/*
 * Undoes what the app has set up on the system and then exits. uninstall_app unregisters the
 * launch agent, turns off the login item and, if asked, deletes the data folders. A step that
 * fails is logged and the next one still runs, so one error does not keep the rest in place.
 */
#include "uninstall/uninstall.h"

#include <algorithm>

#include "listener/agent.h"
#include "listener/open_app.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/remove_tree.h"
#include "shell/log.h"
#include "shell/plugins/autostart.h"

namespace tuvo::uninstall {
namespace {

namespace fs = std::filesystem;

std::string_view configured_identifier(const shell::App& app) {
  return app.config().identifier.empty() ? platform::kBundleIdentifier : std::string_view(app.config().identifier);
}

void remove_login_item(shell::App& app) {
  auto* autostart = app.plugin<shell::AutostartPlugin>();
  if (autostart == nullptr) {
    return log::warn(kLogTarget, "uninstall: could not remove the login item: {}",
                     "the launch-at-login plugin is not installed");
  }
  if (auto disabled = autostart->disable(); !disabled) {
    log::warn(kLogTarget, "uninstall: could not remove the login item: {}", disabled.error());
  }
}

void delete_data_folders(std::string_view identifier) {
  for (const auto& folder : folders_to_delete(data_folder_candidates(), identifier)) {
    // The result has three outcomes: an error is logged as a warning, true is logged as removed,
    // and false passes silently.
    auto removed = platform::remove_tree(folder);
    if (!removed) {
      log::warn(kLogTarget, "uninstall: cannot remove {}: {}", folder.string(), removed.error());
    } else if (*removed) {
      log::info(kLogTarget, "uninstall: removed {}", folder.string());
    }
  }
}

void move_app_to_trash() {
  auto executable = platform::running_executable();
  if (!executable || !listener::find_app_bundle(*executable)) {
    log::info(kLogTarget, "uninstall: not running from an app bundle; nothing to move to the Trash");
  }
}

}  // namespace

std::vector<fs::path> data_folder_candidates() {
  std::vector<fs::path> out;
  // The web views keep nothing on disk (their data lives in memory only), so these are all.
  for (auto folder : {platform::app_config_dir(), platform::app_data_dir(), platform::app_data_dir(),
                      platform::app_cache_dir(), platform::app_log_dir()}) {
    // A folder that cannot be determined is left out. Repeated entries do no harm, since
    // folders_to_delete drops them.
    if (folder) out.push_back(std::move(*folder));
  }
  return out;
}

// The last check before folders are deleted: it keeps only absolute paths whose last part is
// exactly the identifier. With "app.id", "/data/app.id" stays, while "/data" and "data/app.id" are
// dropped. An empty identifier drops everything.
std::vector<fs::path> folders_to_delete(std::vector<fs::path> candidates, std::string_view bundle_id) {
  std::sort(candidates.begin(), candidates.end());
  // std::unique only merges neighbours, so the sort has to come first.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::erase_if(candidates, [&](const fs::path& folder) {
    return bundle_id.empty() || !folder.is_absolute() || folder.filename() != fs::path(bundle_id);
  });
  return candidates;
}

void uninstall_app(shell::App& app, bool delete_data) {
  log::info(kLogTarget, "uninstalling Tuvo (delete data: {})", delete_data);
  if (auto unregistered = listener::unregister_launch_agent(*listener::launch_agent(app)); !unregistered) {
    log::warn(kLogTarget, "uninstall: {}", unregistered.error());
  }
  remove_login_item(app);
  if (delete_data) delete_data_folders(configured_identifier(app));
  move_app_to_trash();
  // Comes last because the steps above need the running app, its plugins and its configuration.
  app.exit(0);
}

}  // namespace tuvo::uninstall
