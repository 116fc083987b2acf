#include "ollama/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/text.h"
#include "download/downloader.h"
#include "download/unpack.h"
#include "platform/process.h"
#include "platform/regular_file.h"

namespace tuvo::ollama {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string trim(std::string_view s) {
  return text::trim_white_space(s);
}

void remove_everything(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::remove_all(path, ignored);
}

void clean_installer_files(const fs::path& archive, const fs::path& bundle) {
  remove_everything(archive);
  remove_everything(bundle);
}

Json phase_payload(std::string_view phase) {
  Json payload = Json::object();
  payload["id"] = kInstallerId;
  payload["received"] = 0;
  payload["total"] = nullptr;
  payload["phase"] = std::string(phase);
  return payload;
}

std::string security_refusal(const std::string& reason) {
  return format("The downloaded installer did not pass the security check ({}), so it was not installed.", reason);
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

Result<std::string> run_tool(const std::string& program, const std::vector<std::string>& args) {
  platform::ProcessOptions options;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.capture_stdout = true;
  options.capture_stderr = true;
  auto output = platform::run_process(options, std::chrono::minutes(10));
  if (!output.ok()) return fail(format("could not run {}: {}", program, output.error()));
  std::string combined = text::to_valid_utf8(output->stdout_text) + text::to_valid_utf8(output->stderr_text);
  if (output->exit_code != 0 || output->timed_out) {
    std::string status = output->exit_code > 128 ? format("signal: {}", output->exit_code - 128)
                                                 : format("exit status: {}", output->exit_code);
    return fail(format("{} failed ({}): {}", program, status, trim(combined)));
  }
  return combined;
}

Status check_signing_team(std::string_view output, std::string_view expected_team) {
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string line = trim(output.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("TeamIdentifier=")) continue;
    std::string team = trim(std::string_view(line).substr(15));
    if (team.empty() || team == "not set") return fail("no signing team found");
    if (team == expected_team) return {};
    return fail(format("signed by team {}, expected {}", team, expected_team));
  }
  return fail("no signing team found");
}

SecurityCheck unverifiable_check() {
  return {[] { return false; },
          [](const fs::path&) -> Status { return fail("no code signature can be checked on this system"); }};
}

SecurityCheck codesign_check(ToolRunner tool, std::string expected_team) {
  return {[] { return true; },
          [tool = std::move(tool), expected_team = std::move(expected_team)](const fs::path& bundle) -> Status {
            auto verified = tool("codesign", {"--verify", "--deep", "--strict", bundle.string()});
            if (!verified.ok()) return fail(format("signature is not valid: {}", verified.error()));
            auto details = tool("codesign", {"-dv", "--verbose=4", bundle.string()});
            if (!details.ok()) return fail(details.error());
            return check_signing_team(details.value(), expected_team);
          }};
}

InstallerSettings default_installer_settings() {
  InstallerSettings settings;
  settings.url = "https://ollama.com/download/ollama-linux-amd64.tgz";
  settings.archive_name = "ollama-linux-amd64.tgz";
  settings.bundle_in_archive = "bin/ollama";
  settings.installed_name = "ollama";
  settings.targets.emplace_back("/usr/local/bin");
  if (const char* home = std::getenv("HOME")) settings.targets.push_back(fs::path(home) / ".local/bin");
  settings.unpack = [](const fs::path& archive, const fs::path& folder) -> Status {
    auto unpacked = download::unpack_tarball(archive, folder);
    if (unpacked.ok()) return {};
    const auto& error = unpacked.error();
    if (error.kind == download::UnpackError::Kind::UnsafePath) {
      return fail(format("the archive contains an unsafe path ({})", error.detail));
    }
    return fail(error.detail);
  };
  settings.security = unverifiable_check();
  return settings;
}

Status install_app_bundle_file(const fs::path& bundle, const fs::path& target) {
  auto opened = platform::open_regular_file(bundle);
  if (!opened) return fail(format("cannot read {}: {}", bundle.string(), opened.error().message));
  int source = opened->release();
  std::string temp = target.string() + ".tuvo-new-XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    int error = errno;
    ::close(source);
    return fail(format("cannot write {}: {}", target.parent_path().string(), errno_text(error)));
  }
  auto abandon = [&](const std::string& what, int error) -> Status {
    ::close(source);
    ::close(out);
    ::unlink(temp.c_str());
    return fail(format("{} {}: {}", what, target.string(), errno_text(error)));
  };
  char buffer[65'536];
  while (true) {
    ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon("cannot copy to", errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return abandon("cannot copy to", errno);
      done += w;
    }
  }
  if (::fchmod(out, 0755) != 0) return abandon("cannot make executable", errno);
  if (::fsync(out) != 0) return abandon("cannot write", errno);
  ::close(source);
  if (::close(out) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(format("cannot write {}: {}", target.string(), errno_text(error)));
  }
  // Only a complete copy takes the installed name.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(format("cannot install {}: {}", target.string(), errno_text(error)));
  }
  return {};
}

Result<std::string> install_ollama(const InstallerSettings& settings, const fs::path& installer_folder, bool consent,
                                   const InstallerEmit& emit) {
  auto client = download::create_download_client();
  if (!client.ok()) return fail(download::describe_download_error(client.error()));
  auto last_event = Clock::now() - std::chrono::seconds(1);
  std::atomic<bool> never_cancelled{false};
  const auto& targets = settings.targets;

  if (!consent) return fail("Installing Ollama needs your permission first.");
  if (!settings.security.available || !settings.security.available()) {
    // Nothing downloaded could pass; refuse before fetching it.
    return fail(security_refusal(settings.security.check ? settings.security.check({}).error()
                                                         : "no security check is available"));
  }
  std::error_code ec;
  fs::create_directories(installer_folder, ec);
  if (ec) return fail(format("Installing Ollama failed: {}", ec.message()));
  ::chmod(installer_folder.c_str(), 0700);

  const fs::path archive = installer_folder / settings.archive_name;
  auto progress = [&](uint64_t received, std::optional<uint64_t> total) {
    auto now = Clock::now();
    auto since = now > last_event ? now - last_event : Clock::duration::zero();
    if (since < std::chrono::milliseconds(100) && !(total && *total == received)) return;
    last_event = now;
    Json payload = Json::object();
    payload["id"] = kInstallerId;
    payload["received"] = received;
    payload["total"] = total ? Json(*total) : Json(nullptr);
    if (emit) emit(payload);
  };
  auto downloaded =
      download::download_file(client.value(), settings.url, archive, std::nullopt, progress, never_cancelled);
  if (!downloaded.ok()) return fail(download::describe_download_error(downloaded.error()));

  if (emit) emit(phase_payload("unpacking"));
  const fs::path unpacked = installer_folder / "unpacked";
  remove_everything(unpacked);
  auto unpack = settings.unpack(archive, unpacked);
  const fs::path bundle = unpacked / settings.bundle_in_archive;
  if (unpack.ok() && !fs::exists(fs::symlink_status(bundle, ec))) {
    unpack = fail(format("the download did not contain {}", settings.bundle_in_archive.string()));
  }
  if (!unpack.ok()) {
    clean_installer_files(archive, unpacked);
    return fail(format("Installing Ollama failed: {}", unpack.error()));
  }

  if (emit) emit(phase_payload("verifying"));
  if (auto checked = settings.security.check(bundle); !checked.ok()) {
    clean_installer_files(archive, unpacked);
    return fail(security_refusal(checked.error()));
  }

  if (emit) emit(phase_payload("installing"));
  std::string failure = "no install location is available";
  std::optional<fs::path> installed;
  for (const auto& target : targets) {
    fs::create_directories(target, ec);
    if (ec) continue;
    const fs::path destination = target / settings.installed_name;
    auto copied = install_app_bundle_file(bundle, destination);
    if (copied.ok()) {
      installed = destination;
      break;
    }
    failure = copied.error();
  }
  clean_installer_files(archive, unpacked);
  if (!installed) return fail(format("Installing Ollama failed: {}", failure));
  return installed->string();
}

}  // namespace tuvo::ollama
