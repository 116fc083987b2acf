/*
 * Takes an update from download to installation through commands that share one UpdateState.
 * download_update claims the single download slot, has download_update_worker check again and
 * fetch the installer, and records the path; cancel_update_download raises the flag that the
 * transfer is given. install_update opens the recorded file and then quits the app from a second
 * thread. open_release_page stands apart and only opens addresses under the repository's pages.
 * The cancel flag and the installer path each have their own mutex, and the two are never held
 * together.
 */
#include "updates/update_commands.h"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <thread>

#include "base/format.h"
#include "download/downloader.h"
#include "platform/paths.h"
#include "shell/command_args.h"
#include "shell/log.h"
#include "updates/update_check.h"
#include "updates/update_state.h"

namespace tuvo::updates {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "app_lib::updates";
constexpr auto kProgressInterval = 100ms;
// install_update answers its call after starting the quitting thread, so this delay is the time
// that answer has to go out.
constexpr auto kQuitDelay = 800ms;

Result<std::shared_ptr<UpdateState>> state_of(const shell::App& app) {
  return shell::require_state<UpdateState>(app, "UpdateState");
}

void quit_after_delay(shell::App& app, const std::shared_ptr<UpdateState>& state) {
  // sleep_until goes on after an interruption for the time that is left.
  std::this_thread::sleep_until(Clock::now() + kQuitDelay);
  // exchange reads and sets in one step, so of two threads waking together only one sees false and
  // ends the app.
  if (state->quit_requested.exchange(true)) return;
  app.exit(0);
}

}  // namespace

Result<fs::path> download_update_worker(const std::string& version, const fs::path& updates_dir,
                                        const ReleaseSites& sites, const std::atomic<bool>& cancel,
                                        const std::function<void(const Json&)>& emit) {
  // Looks the release up afresh instead of relying on an earlier check, so the address and digest
  // used below belong to the release that is newest now.
  auto checked = fetch_latest_release(version, sites);
  if (!checked) return Err{checked.error()};
  const UpdateCheck& check = checked->check;
  // The test for a release also guards the dereference below.
  if (check.status != UpdateCheck::Status::Available || !checked->release) {
    return fail("There is no newer version to install.");
  }
  if (!check.installable)
    return fail(check.reason.value_or("There is no installer for this computer in that release."));
  // Points into checked->release, so `checked` must stay alive and unchanged until the download is
  // over.
  const Asset* installer = choose_installer_asset(checked->release->assets);
  auto digest = installer != nullptr ? parse_sha256_digest(*installer) : std::nullopt;
  if (installer == nullptr || !digest) return fail("There is no installer for this computer in that release.");

  // A download always starts from zero: whatever an earlier one left goes.
  std::error_code ignored;
  // A failed removal is not reported here; the steps that follow report their own errors.
  fs::remove_all(updates_dir, ignored);
  if (auto made = platform::create_private_dirs(updates_dir); !made) {
    return fail(download::describe_update_download_error(download::Other{made.error()}));
  }
  const fs::path destination = updates_dir / std::string(kInstallerFileName);

  auto client = download::create_download_client();
  if (!client) return fail(download::describe_update_download_error(client.error()));
  // Set one second back so that the first progress report passes the interval test at once.
  auto last_report = Clock::now() - 1s;
  auto progress = [&](uint64_t received, std::optional<uint64_t> total) {
    const auto now = Clock::now();
    // At most one report per 100 ms, except that the one reaching a known total always goes out.
    // Calls at 0, 40 and 100 ms send the first and the third; a last piece at 130 ms is sent only
    // if the total is known and reached.
    if (now - last_report < kProgressInterval && !(total && *total == received)) return;
    last_report = now;
    Json payload = Json::object();
    payload["received"] = received;
    payload["total"] = total ? Json(*total) : Json(nullptr);
    if (emit) emit(payload);
  };
  auto downloaded =
      download::download_file(*client, installer->browser_download_url, destination, digest, progress, cancel);
  if (!downloaded) return fail(download::describe_update_download_error(downloaded.error()));
  return destination;
}

namespace {

// Everything between taking the download's slot and giving it back.
Result<fs::path> run_download(shell::App& app, UpdateState& updates, const std::atomic<bool>& cancel) {
  {
    // The old path is forgotten before the worker empties the folder it points into.
    std::lock_guard lock(updates.installer_mutex);
    updates.installer_path.reset();
  }
  const std::string version = app.config().version;
  auto data = platform::resolve_app_data_dir();
  if (!data) return Err{data.error()};
  try {
    // A progress event that cannot be delivered does not stop the download.
    return download_update_worker(version, *data / "updates", updates.sites, cancel,
                                  [&app](const Json& payload) { (void)app.emit("update:progress", payload); });
  } catch (const std::exception& error) {
    // Exceptions from the worker must end here: download_update frees the slot after this call
    // returns, and a slot left taken would refuse every later download.
    return fail(format("download task failed: {}", error.what()));
  } catch (...) {
    return fail("download task failed: unknown error");
  }
}

}  // namespace

void download_update(shell::App& app, shell::Invocation& call) {
  auto state = state_of(app);
  if (!state) return call.responder.reject(state.error());
  UpdateState& updates = **state;
  // Shared, because cancel_update_download reaches the flag through the state while this call goes
  // on reading its own copy.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(updates.cancel_mutex);
    // Testing and taking the slot happen under one lock, so two calls cannot both find it free.
    if (updates.cancel_flag) return call.responder.reject("The update is already downloading.");
    updates.cancel_flag = flag;
  }
  auto result = run_download(app, updates, *flag);
  // The slot is free again before the page hears the outcome, so it may start again at once.
  {
    std::lock_guard lock(updates.cancel_mutex);
    updates.cancel_flag.reset();
  }
  if (!result) return call.responder.reject(result.error());
  {
    std::lock_guard lock(updates.installer_mutex);
    updates.installer_path = *result;
  }
  call.responder.resolve(nullptr);
}

void cancel_update_download(shell::App& app, shell::Invocation& call) {
  auto state = state_of(app);
  if (!state) return call.responder.reject(state.error());
  {
    std::lock_guard lock((*state)->cancel_mutex);
    // With no download running this does nothing and the call still succeeds. Relaxed order is
    // enough because the flag guards no other data.
    if ((*state)->cancel_flag) (*state)->cancel_flag->store(true, std::memory_order_relaxed);
  }
  call.responder.resolve(nullptr);
}

void install_update(shell::App& app, shell::Invocation& call) {
  auto state = state_of(app);
  if (!state) return call.responder.reject(state.error());
  std::optional<fs::path> installer;
  {
    std::lock_guard lock((*state)->installer_mutex);
    // Copied out so that the lock is not held while the opener runs, which may take seconds.
    installer = (*state)->installer_path;
  }
  if (!installer) return call.responder.reject("There is no downloaded update to install.");
  std::error_code ec;
  // With an error code passed in, a file that cannot be examined counts as missing instead of
  // throwing.
  if (!fs::is_regular_file(*installer, ec)) {
    return call.responder.reject("The downloaded update is no longer there. Please download it again.");
  }
  // Two kinds of failure follow: the opener did not start, or it ran and ended with a status other
  // than 0. The app quits after neither.
  auto opened = (*state)->opener.open_installer(installer->string());
  if (!opened) return call.responder.reject(format("could not open the installer: {}", opened.error()));
  if (*opened != 0) return call.responder.reject("The system could not open the installer.");
  log::info(kTarget, "update installer opened; quitting so it can replace Tuvo");
  // The thread holds its own share of the state, but `app` only by reference, so the app object
  // must outlive the delay.
  std::thread([&app, shared = *state] { quit_after_delay(app, shared); }).detach();
  call.responder.resolve(nullptr);
}

void open_release_page(shell::App& app, shell::Invocation& call) {
  auto url = shell::arg<std::string>(call, "url");
  if (!url) return call.responder.reject(url.error());
  auto state = state_of(app);
  if (!state) return call.responder.reject(state.error());
  // The address comes from the caller, so it is checked before it reaches the desktop's opener.
  if (!address_is_under(*url, release_page_prefix((*state)->sites, kReleaseRepository))) {
    return call.responder.reject("That is not a page of Tuvo's releases.");
  }
  // Success means only that the opener was started, since open_page does not wait for it.
  if (auto opened = (*state)->opener.open_page(*url); !opened) {
    return call.responder.reject(format("could not open the browser: {}", opened.error()));
  }
  call.responder.resolve(nullptr);
}

}  // namespace tuvo::updates
