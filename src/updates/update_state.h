#pragma once
// The update download's state for one run: the running download's cancel flag and the
// installer it downloaded and verified. Nothing of it is stored on disk.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "updates/release_sites.h"

namespace tuvo::updates {

// How installers and release pages reach the desktop.
struct DesktopOpener {
  // Runs the opener on the installer and waits for it to hand over: its exit status, or the
  // system's text when it cannot start.
  std::function<Result<int>(const std::string& path)> open_installer;
  // Starts the opener on a web address without waiting.
  std::function<Status(const std::string& url)> open_page;
};
// xdg-open, found once at an absolute path.
DesktopOpener system_opener();

struct UpdateState {
  ReleaseSites sites;
  DesktopOpener opener;

  std::mutex cancel_mutex;
  std::shared_ptr<std::atomic<bool>> cancel_flag;  // present exactly while a download runs

  std::mutex installer_mutex;
  std::optional<std::filesystem::path> installer_path;  // verified in this run

  // Set by the first quitting thread; a later one then leaves the app alone.
  std::atomic<bool> quit_requested{false};
};

std::shared_ptr<UpdateState> make_update_state(ReleaseSites sites = {}, DesktopOpener opener = system_opener());

}  // namespace tuvo::updates
