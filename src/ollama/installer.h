#pragma once
// Installing the model server: download, unpack, the security check, then a copy that only
// counts once it is complete. Every tool and place is injectable so tests can drive each step.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tuvo::ollama {

inline constexpr const char* kInstallerId = "ollama-installer";

// Runs a program to its end: its standard output followed by its standard error, or the failure
// text ("could not run {}: {}", "{} failed ({}): {}").
using ToolRunner = std::function<Result<std::string>(const std::string& program, const std::vector<std::string>& args)>;
Result<std::string> run_tool(const std::string& program, const std::vector<std::string>& args);

// The security check of the unpacked server. `check` answers the reason for a refusal.
struct SecurityCheck {
  // False where nothing can be verified; the install is then refused before any download.
  std::function<bool()> available;
  std::function<Status(const std::filesystem::path& bundle)> check;
};
// This system has no code signatures for the server's builds: nothing passes.
SecurityCheck unverifiable_check();
// The signature check of the publisher's signed builds through a `codesign`-like tool.
SecurityCheck codesign_check(ToolRunner tool, std::string expected_team);
// Reads the "TeamIdentifier=" line of the tool's output; answers the refusal reason, if any.
Status check_signing_team(std::string_view tool_output, std::string_view expected_team);

struct InstallerSettings {
  std::string url;
  std::string archive_name;
  std::filesystem::path bundle_in_archive;  // relative to the unpacked folder
  std::string installed_name;               // the bundle's name in a target folder
  std::vector<std::filesystem::path> targets;
  std::function<Status(const std::filesystem::path& archive, const std::filesystem::path& folder)> unpack;
  SecurityCheck security;
};
// The Linux build of the server, into /usr/local/bin or ~/.local/bin.
InstallerSettings default_installer_settings();

using InstallerEmit = std::function<void(const Json& payload)>;

// Blocks until installed; answers the installed path.
Result<std::string> install_ollama(const InstallerSettings& settings, const std::filesystem::path& installer_folder,
                                   bool consent, const InstallerEmit& emit);

// Copies `bundle` (a file) to `target`: beside it first, then renamed over it.
Status install_app_bundle_file(const std::filesystem::path& bundle, const std::filesystem::path& target);

}  // namespace tuvo::ollama
