#pragma once
// Installing the model server for this user: the publisher's Linux archive for this processor
// from the latest release of its repository, downloaded against the SHA-256 digest the releases
// API lists for it, unpacked in process and put in place as ~/.local/bin/ollama with its
// libraries in ~/.local/lib/ollama. A system-wide install is never touched.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "updates/release.h"
#include "updates/release_sites.h"

namespace tuvo::ollama {

inline constexpr const char* kInstallerId = "ollama-installer";
inline constexpr std::string_view kOllamaRepository = "ollama/ollama";

struct InstallerSettings {
  updates::ReleaseSites sites;
  std::string repository = std::string(kOllamaRepository);
  std::string arch;  // the publisher's word for this processor: "amd64" or "arm64"
  // Receives bin/ollama and lib/ollama/; none without a home folder.
  std::optional<std::filesystem::path> install_root;
};
// This build's processor, into ~/.local.
InstallerSettings default_installer_settings();

// "ollama-linux-{arch}.tar.zst", else "ollama-linux-{arch}.tgz"; never a name with control
// characters.
const updates::Asset* choose_ollama_archive(const std::vector<updates::Asset>& assets, std::string_view arch);

using InstallerEmit = std::function<void(const Json& payload)>;

// Blocks until installed; answers the installed server's path.
Result<std::string> install_ollama(const InstallerSettings& settings, const std::filesystem::path& installer_folder,
                                   bool consent, const InstallerEmit& emit);

// Copies `file` to `target`: beside it first, then renamed over it, mode 0755.
Status install_app_bundle_file(const std::filesystem::path& file, const std::filesystem::path& target);

// Puts the folder `source` in place as `target` in one step: an existing `target` is exchanged
// for it and removed only after `commit` succeeded; when `commit` fails the old one comes back.
Status replace_folder(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::function<Status()>& commit);

}  // namespace tuvo::ollama
