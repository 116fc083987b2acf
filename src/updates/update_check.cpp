/*
 * Compares the running version with the newest published release and says whether its installer
 * can be used on this computer. check_for_update is the command: it calls fetch_latest_release,
 * which gets the release, lets decide_update judge it and returns both, and then answers with the
 * JSON form. decide_update itself needs no network and works from the release it is given. The
 * release travels beside the verdict so that a download can pick its asset from the same release
 * that was judged.
 */
#include "updates/update_check.h"

#include <exception>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "shell/command_args.h"
#include "updates/update_state.h"
#include "updates/version.h"

namespace tuvo::updates {
namespace {

constexpr std::string_view kInstallerExtension = ".deb";

// A plain substring search that respects case; callers pass lower-cased names and lower-case
// words.
bool contains_any(const std::string& text, const std::vector<std::string_view>& words) {
  for (auto word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// The first `count` Unicode scalar values of valid UTF-8.
std::string first_characters(std::string_view text, size_t count) {
  size_t at = 0;
  // Each decode moves `at` past one whole character, so the cut never splits one: two characters
  // of "é€x" end at byte 5 (2 + 3).
  for (size_t taken = 0; taken < count && at < text.size(); ++taken) (void)decode_utf8_char(text, at);
  return std::string(text.substr(0, at));
}

std::string without_leading_v(std::string_view tag) {
  while (!tag.empty() && (tag.front() == 'v' || tag.front() == 'V')) tag.remove_prefix(1);
  return std::string(tag);
}

std::string_view status_text(UpdateCheck::Status status) {
  switch (status) {
    case UpdateCheck::Status::NoRelease: return "no-release";
    case UpdateCheck::Status::UpToDate: return "up-to-date";
    case UpdateCheck::Status::Available: return "available";
  }
  // The switch covers every enumerator, so only a value outside them gets here.
  return "no-release";
}

// Why the newer release cannot be installed here, or nothing when it can.
std::optional<std::string> refusal(const Asset* installer, const ReleaseSites& sites) {
  // This test must stay first, since the later ones dereference the installer.
  if (installer == nullptr) return "There is no installer for this computer in that release.";
  if (!parse_sha256_digest(*installer)) return "The installer has no checksum to verify it with.";
  if (!address_is_under(installer->browser_download_url, release_download_prefix(sites, kReleaseRepository))) {
    return "The installer is not hosted where Tuvo expects it.";
  }
  return std::nullopt;
}

}  // namespace

Json update_check_json(const UpdateCheck& check) {
  Json out = Json::object();
  out["status"] = status_text(check.status);
  out["current"] = check.current;
  // Each status adds keys to those of the one before, so the early returns leave out keys that
  // have no value yet.
  if (check.status == UpdateCheck::Status::NoRelease) return out;
  out["latest"] = check.latest;
  if (check.status == UpdateCheck::Status::UpToDate) return out;
  out["notes"] = check.notes;
  out["page_url"] = check.page_url;
  out["installable"] = check.installable;
  // Reason and size are written as null rather than left out, so an available update has the same
  // keys every time.
  out["reason"] = check.reason ? Json(*check.reason) : Json(nullptr);
  out["size_bytes"] = check.size_bytes ? Json(*check.size_bytes) : Json(nullptr);
  return out;
}

InstallerArch this_build_arch() {
#if defined(__aarch64__)
  return {{"arm64", "aarch64"}, {"amd64", "x86_64"}};
#else
  return {{"amd64", "x86_64"}, {"arm64", "aarch64"}};
#endif
}

// The result points into `assets`, so it is valid only while that vector lives unchanged.
const Asset* choose_installer_asset(const std::vector<Asset>& assets, const InstallerArch& arch) {
  std::vector<std::pair<const Asset*, std::string>> candidates;
  for (const auto& asset : assets) {
    std::string lower = ascii_lower(asset.name);
    if (lower.ends_with(kInstallerExtension) && is_plain_asset_name(asset.name)) {
      candidates.emplace_back(&asset, std::move(lower));
    }
  }
  // Two passes, so a name with this processor's word wins over a neutral one listed earlier. On
  // amd64, "app.deb" before "app_amd64.deb" gives the second, "app_arm64.deb" before "app.deb"
  // gives "app.deb", and "app_arm64.deb" alone gives nothing.
  for (const auto& [asset, lower] : candidates) {
    if (contains_any(lower, arch.preferred)) return asset;
  }
  for (const auto& [asset, lower] : candidates) {
    if (!contains_any(lower, arch.foreign)) return asset;
  }
  return nullptr;
}

Result<UpdateCheck> decide_update(std::string_view current, const Release& release, const ReleaseSites& sites) {
  auto running = parse_version(current);
  if (!running) return fail("Tuvo does not know its own version number.");
  auto published = parse_version(release.tag_name);
  if (!published) return fail(format("The newest release has an unusual name ({}).", release.tag_name));

  UpdateCheck check;
  check.current = std::string(current);
  check.latest = without_leading_v(release.tag_name);
  // An equal or older release also counts as up to date. Notes, page and installer stay unset
  // then.
  if (compare_versions(*published, *running) != std::strong_ordering::greater) {
    check.status = UpdateCheck::Status::UpToDate;
    return check;
  }
  check.status = UpdateCheck::Status::Available;
  check.notes = first_characters(release.body.value_or(""), kLongestNotes);
  check.page_url = release.html_url;
  const Asset* installer = choose_installer_asset(release.assets);
  check.reason = refusal(installer, sites);
  // Set from the reason alone, so an update is installable exactly when no reason is given.
  check.installable = !check.reason;
  // A size of 0 stands for one the API did not give.
  if (installer != nullptr && installer->size > 0) check.size_bytes = installer->size;
  return check;
}

Result<CheckedRelease> fetch_latest_release(std::string_view current, const ReleaseSites& sites) {
  auto fetched = fetch_latest_release_record(sites, kReleaseRepository, kUpdateCheckAgent);
  if (!fetched.ok()) return Err{fetched.error()};
  if (!fetched->has_value()) {
    // No published release: the running version is not even parsed.
    UpdateCheck check;
    check.status = UpdateCheck::Status::NoRelease;
    check.current = std::string(current);
    return CheckedRelease{std::move(check), std::nullopt};
  }
  auto check = decide_update(current, **fetched, sites);
  if (!check.ok()) return Err{check.error()};
  // The check holds its own copies of the release's strings, so moving the release out afterwards
  // leaves it intact.
  return CheckedRelease{std::move(*check), std::move(*fetched)};
}

void check_for_update(shell::App& app, shell::Invocation& call) {
  auto state = shell::require_state<UpdateState>(app, "UpdateState");
  if (!state) return call.responder.reject(state.error());
  // An exception is turned into a rejection so that the call still gets its answer.
  try {
    auto checked = fetch_latest_release(app.config().version, (*state)->sites);
    if (!checked) return call.responder.reject(checked.error());
    call.responder.resolve(update_check_json(checked->check));
  } catch (const std::exception& error) {
    call.responder.reject(format("update check task failed: {}", error.what()));
  }
}

}  // namespace tuvo::updates
