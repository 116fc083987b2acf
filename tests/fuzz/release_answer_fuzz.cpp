// The releases API's answer for the latest release, as the update check and the model server's
// installer read it: any text is refused or read whole; what the check decides from a release
// can be sent to the page; an installer it offers, or an archive the installer picks, is a plain
// name inside the repository's release downloads, with no fragment and no encoded control
// character.

#include "base/percent_encoding.h"
#include "fuzz/fuzz_support.h"
#include "ollama/installer.h"
#include "updates/release.h"
#include "updates/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tuvo;
  static const updates::ReleaseSites sites;
  auto release = updates::parse_release(fuzz::as_text(data, size));
  if (!release) return 0;

  for (const char* current : {"0.1.1", "0.0.1-alpha", "99.0.0"}) {
    auto check = updates::decide_update(current, *release, sites);
    if (!check) continue;
    (void)updates::update_check_json(*check).dump();
    if (check->installable) FUZZ_CHECK(check->status == updates::UpdateCheck::Status::Available);
  }
  const auto downloads = updates::release_download_prefix(sites, updates::kReleaseRepository);
  for (const auto& asset : release->assets) {
    if (updates::address_is_under(asset.browser_download_url, downloads)) {
      // A query may hold anything: only the path is resolved.
      const auto& url = asset.browser_download_url;
      const auto path = url.substr(0, url.find_first_of("?#"));
      FUZZ_CHECK(url.starts_with(downloads) && url.find('\\') == std::string::npos);
      FUZZ_CHECK(url.find('#') == std::string::npos && !has_encoded_control(url));
      FUZZ_CHECK(path.find("/../") == std::string::npos && path.find("/./") == std::string::npos &&
                 !path.ends_with("/..") && !path.ends_with("/."));
    }
    if (auto digest = updates::parse_sha256_digest(asset)) FUZZ_CHECK(digest->size() == 64);
  }
  if (const auto* installer = updates::choose_installer_asset(release->assets)) {
    FUZZ_CHECK(updates::is_plain_asset_name(installer->name));
  }
  for (const char* arch : {"amd64", "arm64"}) {
    if (const auto* archive = ollama::choose_ollama_archive(release->assets, arch)) {
      FUZZ_CHECK(updates::is_plain_asset_name(archive->name));
    }
  }
  return 0;
}
