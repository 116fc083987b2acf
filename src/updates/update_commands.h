#pragma once
// The update commands behind the settings' Updates group: download and verify the installer,
// cancel that download, open the installer and quit, open the release page.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/invocation.h"
#include "updates/release_sites.h"

namespace tuvo::updates {

// Our own name for the downloaded installer; the asset's name never reaches the file system.
inline constexpr std::string_view kInstallerFileName = "tuvo-update.deb";

// Checks again, then downloads the installer into `updates_dir` and verifies its digest;
// answers the installer's path. `emit` gets each `update:progress` payload.
Result<std::filesystem::path> download_update_worker(const std::string& version,
                                                     const std::filesystem::path& updates_dir,
                                                     const ReleaseSites& sites, const std::atomic<bool>& cancel,
                                                     const std::function<void(const Json&)>& emit);

void download_update(shell::App& app, shell::Invocation& call);
void cancel_update_download(shell::App& app, shell::Invocation& call);
void install_update(shell::App& app, shell::Invocation& call);
void open_release_page(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::updates
