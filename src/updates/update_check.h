#pragma once
// The update check: the newest published release of Tuvo's repository against the running
// version, and whether it carries an installer this computer may download and verify.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/invocation.h"
#include "updates/release.h"
#include "updates/release_sites.h"

namespace tuvo::updates {

inline constexpr std::string_view kReleaseRepository = "quessa-studio/Tuvo";
inline constexpr std::string_view kUpdateCheckAgent = "Tuvo-update-check";
inline constexpr size_t kLongestNotes = 4'000;

struct UpdateCheck {
  enum class Status { NoRelease, UpToDate, Available };
  Status status = Status::NoRelease;
  std::string current;
  std::string latest;
  std::string notes;
  std::string page_url;
  bool installable = false;
  std::optional<std::string> reason;
  std::optional<uint64_t> size_bytes;
};

// The answer of `check_for_update`: `status` first, then the keys of that status.
Json update_check_json(const UpdateCheck& check);

// Words in installer names that mark a processor: this build's, then the other one's.
struct InstallerArch {
  std::vector<std::string_view> preferred;
  std::vector<std::string_view> foreign;
};
InstallerArch this_build_arch();

// The first Debian package for `arch`, else the first one that names no other processor.
// Names with control characters are never chosen.
const Asset* choose_installer_asset(const std::vector<Asset>& assets, const InstallerArch& arch = this_build_arch());

// What the check decides from a release, given the running version; fails only for versions
// that do not parse.
Result<UpdateCheck> decide_update(std::string_view current, const Release& release, const ReleaseSites& sites);

struct CheckedRelease {
  UpdateCheck check;
  std::optional<Release> release;  // none for "no-release"
};
// Asks the releases API and decides; blocks.
Result<CheckedRelease> fetch_latest_release(std::string_view current, const ReleaseSites& sites);

// Command: answers the check, run on a worker thread.
void check_for_update(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::updates
