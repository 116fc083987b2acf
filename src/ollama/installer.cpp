/*
 * Downloads a release archive, checks it, unpacks it and puts the server and its libraries under
 * the install root. install_ollama drives the steps in order: consent, release lookup, digest and
 * address checks, download, unpacking, a check of the unpacked entries, then placement. Placement
 * nests two replacements: replace_folder swaps the libraries in and calls install_app_bundle_file
 * as its commit step, so a failed server copy brings the old libraries back. New content is first
 * built beside its target under a temporary name, because a rename is only possible within one
 * file system.
 */
#include "ollama/installer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/format.h"
#include "download/downloader.h"
#include "download/unpack.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

namespace tuvo::ollama {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "Tuvo-ollama-installer";
// Relative to the unpacked archive, and also to the install root when install_ollama builds the
// path it returns.
const fs::path kServerInArchive = "bin/ollama";
const fs::path kLibrariesInArchive = "lib/ollama";

// Best effort: errors are dropped, so a path that does not exist is fine. A symbolic link is
// removed itself, not what it points to.
void remove_everything(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::remove_all(path, ignored);
}

void clean_installer_files(const fs::path& archive, const fs::path& unpacked) {
  remove_everything(archive);
  remove_everything(unpacked);
}

// Has the fields of a download progress event plus `phase`, so a listener can read both kinds
// alike; the null `total` says that no size is known.
Json phase_payload(std::string_view phase) {
  Json payload = Json::object();
  payload["id"] = kInstallerId;
  payload["received"] = 0;
  payload["total"] = nullptr;
  payload["phase"] = std::string(phase);
  return payload;
}

std::string security_refusal(std::string_view reason) {
  return format("The downloaded installer did not pass the security check ({}), so it was not installed.", reason);
}

std::string install_failure(std::string_view reason) {
  return format("Installing Ollama failed: {}", reason);
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// lstat looks at the entry itself, so a dangling symbolic link counts as existing. Any lstat error
// counts as absent.
bool exists_unfollowed(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A fresh empty folder beside `target`, named after it.
Result<fs::path> make_sibling_folder(const fs::path& target) {
  // mkdtemp replaces the six X characters in the string itself, which is why `pattern` is a
  // mutable copy and holds the real name afterwards. For a target `lib/ollama` the result looks
  // like `lib/.ollama.tuvo-new-a1B2c3`.
  std::string pattern = (target.parent_path() / format(".{}.tuvo-new-XXXXXX", target.filename().string())).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(format("cannot write {}: {}", target.parent_path().string(), errno_text(errno)));
  }
  return fs::path(pattern);
}

// Moves `source` onto the empty folder `staged`; a copy when they are on different file systems.
Status move_folder(const fs::path& source, const fs::path& staged) {
  // rename may replace an existing directory only while it is empty, which a folder fresh from
  // make_sibling_folder is.
  if (::rename(source.c_str(), staged.c_str()) == 0) return {};
  if (errno != EXDEV) return fail(format("cannot move {}: {}", source.string(), errno_text(errno)));
  std::error_code ec;
  // Links are copied as links, not as the files they point to. A copy that breaks off leaves a
  // partial `staged`, which replace_folder removes.
  fs::copy(source, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return fail(format("cannot copy {}: {}", source.string(), ec.message()));
  return {};
}

// Swaps the two entries in one step; a file system without that gets two renames.
Status exchange(const fs::path& a, const fs::path& b) {
  // Both entries must exist for an exchange, so replace_folder comes here only when there is an
  // old target. Afterwards `a` names what `b` was.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(format("cannot replace {}: {}", b.string(), errno_text(errno)));
  // The fallback goes in three moves: `b` to `a.aside`, `a` to `b`, then `a.aside` to `a`. Between
  // the first two nothing exists under `b`.
  const fs::path aside = fs::path(a).concat(".aside");
  if (::rename(b.c_str(), aside.c_str()) != 0)
    return fail(format("cannot replace {}: {}", b.string(), errno_text(errno)));
  if (::rename(a.c_str(), b.c_str()) != 0) {
    // Saved first, because the rename that puts `b` back may overwrite errno.
    int error = errno;
    (void)::rename(aside.c_str(), b.c_str());
    return fail(format("cannot replace {}: {}", b.string(), errno_text(error)));
  }
  if (::rename(aside.c_str(), a.c_str()) != 0)
    return fail(format("cannot replace {}: {}", b.string(), errno_text(errno)));
  return {};
}

// The install steps' checks of what the archive holds.
Status check_unpacked_server(const fs::path& unpacked) {
  struct stat info {};
  // With lstat a symbolic link named bin/ollama is not a regular file and is refused, even if it
  // points to one.
  if (::lstat((unpacked / kServerInArchive).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(format("{} is not a regular file", kServerInArchive.string()));
  }
  const fs::path libraries = unpacked / kLibrariesInArchive;
  // The libraries are optional: absence passes, but an entry that is there must be a real folder,
  // since replace_folder will move it as one.
  if (::lstat(libraries.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    return fail(format("{} is not a folder", kLibrariesInArchive.string()));
  }
  return {};
}

Status put_server_in_place(const fs::path& unpacked, const fs::path& root) {
  const fs::path bin = root / "bin";
  const fs::path lib = root / "lib";
  for (const auto& folder : {bin, lib}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(format("cannot create {}: {}", folder.string(), ec.message()));
  }
  // Deferred as a lambda so it can run either alone or as the commit step of replace_folder.
  auto install_server = [&] { return install_app_bundle_file(unpacked / kServerInArchive, bin / "ollama"); };
  if (!exists_unfollowed(unpacked / kLibrariesInArchive)) return install_server();
  // The libraries first, kept only once the server beside them is in place.
  return replace_folder(unpacked / kLibrariesInArchive, lib / "ollama", install_server);
}

// Our own name: only the compression is taken from the asset, never its name. Named by the
// digest, so a partial download of another release is never resumed into this one.
std::string archive_file_name(const updates::Asset& asset, std::string_view digest) {
  // Two endings are enough because choose_ollama_archive returns no other kind. With digest `ab12`
  // the names are `ollama-ab12.tar.zst` and `ollama-ab12.tgz`.
  return format("ollama-{}{}", digest, asset.name.ends_with(".tar.zst") ? ".tar.zst" : ".tgz");
}

// What earlier attempts left for other releases goes; only this archive's partial is resumed.
void remove_other_downloads(const fs::path& installer_folder, const fs::path& archive) {
  const fs::path partial = fs::path(archive).concat(".part");
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(installer_folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Collected first and deleted after the loop, so the folder does not change while it is being
    // iterated. An `unpacked` folder left by an earlier attempt goes too.
    if (it->path() != archive && it->path() != partial) stale.push_back(it->path());
  }
  for (const auto& path : stale) remove_everything(path);
}

}  // namespace

InstallerSettings default_installer_settings() {
  InstallerSettings settings;
#if defined(__aarch64__)
  settings.arch = "arm64";
#else
  settings.arch = "amd64";
#endif
  // An empty or relative HOME would install somewhere below the working folder.
  if (auto home = platform::home_dir()) settings.install_root = *home / ".local";
  return settings;
}

// The extension is the outer loop, so a `.tar.zst` wins over a `.tgz` wherever the two stand in
// the list. The pointer refers into `assets` and is valid only as long as that vector; null means
// no match.
const updates::Asset* choose_ollama_archive(const std::vector<updates::Asset>& assets, std::string_view arch) {
  for (const char* extension : {".tar.zst", ".tgz"}) {
    const std::string wanted = format("ollama-linux-{}{}", arch, extension);
    for (const auto& asset : assets) {
      if (asset.name == wanted && updates::is_plain_asset_name(asset.name)) return &asset;
    }
  }
  return nullptr;
}

// A reader of `target` sees either the old file or the complete new one, because the name changes
// hands in a single rename. A server that is already running keeps its old file open and is not
// written over.
Status install_app_bundle_file(const fs::path& file, const fs::path& target) {
  auto opened = platform::open_regular_file(file);
  if (!opened) return fail(format("cannot read {}: {}", file.string(), opened.error().message));
  int source = opened->release();
  std::string temp = target.string() + ".tuvo-new-XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    int error = errno;
    ::close(source);
    return fail(format("cannot write {}: {}", target.parent_path().string(), errno_text(error)));
  }
  // Shared exit for failures while both descriptors are open. The caller's errno arrives as an
  // argument, read before close and unlink can change it.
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
    // write may accept less than asked: of 65,536 bytes it might take 4,096, and the loop then
    // offers the remaining 61,440 from that offset.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return abandon("cannot copy to", errno);
      done += w;
    }
  }
  // mkostemp creates the file readable and writable for its owner only, so the mode has to be set
  // explicitly.
  if (::fchmod(out, 0755) != 0) return abandon("cannot make executable", errno);
  // The data is flushed before the rename, so that after a crash the installed name does not stand
  // for a file whose contents never reached the disk.
  if (::fsync(out) != 0) return abandon("cannot write", errno);
  ::close(source);
  // close can still report a write error, so it is checked too. The descriptor is not closed again
  // after a failure.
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

// `commit` runs with the new folder already under `target`, and its result decides which of the
// two folders survives. `source` is normally consumed by the move; after a cross-device copy it
// remains for the caller to remove.
Status replace_folder(const fs::path& source, const fs::path& target, const std::function<Status()>& commit) {
  auto staged = make_sibling_folder(target);
  if (!staged) return Err{staged.error()};
  if (auto moved = move_folder(source, *staged); !moved) {
    remove_everything(*staged);
    return moved;
  }
  const bool had_old = exists_unfollowed(target);
  if (had_old) {
    if (auto swapped = exchange(*staged, target); !swapped) {
      remove_everything(*staged);
      return swapped;
    }
  } else if (::rename(staged->c_str(), target.c_str()) != 0) {
    int error = errno;
    remove_everything(*staged);
    return fail(format("cannot install {}: {}", target.string(), errno_text(error)));
  }
  // From here `staged` holds the old folder, if there was one.
  if (auto committed = commit(); !committed) {
    if (had_old) {
      // The staged folder is removed only if the exchange back worked; otherwise it may still hold
      // the old installation.
      if (exchange(*staged, target)) remove_everything(*staged);
    } else {
      // There was nothing before, so undoing means removing the new folder.
      remove_everything(target);
    }
    return committed;
  }
  if (had_old) remove_everything(*staged);
  return {};
}

Result<std::string> install_ollama(const InstallerSettings& settings, const fs::path& installer_folder, bool consent,
                                   const InstallerEmit& emit) {
  auto client = download::create_download_client();
  if (!client.ok()) return fail(download::describe_download_error(client.error()));
  // One second in the past, so the first progress report passes the 100 ms limit below.
  auto last_event = Clock::now() - std::chrono::seconds(1);
  // The downloader takes a cancel flag; nothing sets this one, so an install runs to its end or to
  // an error.
  std::atomic<bool> never_cancelled{false};

  // Comes before the folder is created and the release looked up, so a refusal leaves nothing
  // behind.
  if (!consent) return fail("Installing Ollama needs your permission first.");
  std::error_code ec;
  fs::create_directories(installer_folder, ec);
  if (ec) return fail(install_failure(ec.message()));
  ::chmod(installer_folder.c_str(), 0700);

  // The archive comes only from the publisher's latest release, with the digest listed for it.
  auto release = updates::fetch_latest_release_record(settings.sites, settings.repository, kUserAgent);
  if (!release.ok()) return fail(install_failure(release.error()));
  if (!release->has_value()) return fail(install_failure("Ollama has no published release"));
  // Points into `release`, which must therefore outlive every use of `asset` below.
  const updates::Asset* asset = choose_ollama_archive((*release)->assets, settings.arch);
  if (asset == nullptr) return fail(install_failure("the latest Ollama release has no archive for this computer"));
  auto digest = updates::parse_sha256_digest(*asset);
  // A release without a usable digest is refused rather than installed unverified.
  if (!digest) return fail(security_refusal("the archive has no checksum to verify it with"));
  if (!updates::address_is_under(asset->browser_download_url,
                                 updates::release_download_prefix(settings.sites, settings.repository))) {
    return fail(security_refusal("the archive is not hosted among Ollama's release downloads"));
  }
  // Tested before the download, which would be wasted without a place to install to.
  if (!settings.install_root) return fail(install_failure("no install location is available"));

  const fs::path archive = installer_folder / archive_file_name(*asset, *digest);
  remove_other_downloads(installer_folder, archive);
  auto progress = [&](uint64_t received, std::optional<uint64_t> total) {
    auto now = Clock::now();
    auto since = now > last_event ? now - last_event : Clock::duration::zero();
    // At most one event per 100 ms, except that the final one always passes. Reports at 0, 40 and
    // 120 ms emit the first and third; the one at 40 ms is sent only if `received` equals `total`.
    if (since < std::chrono::milliseconds(100) && !(total && *total == received)) return;
    last_event = now;
    Json payload = Json::object();
    payload["id"] = kInstallerId;
    payload["received"] = received;
    payload["total"] = total ? Json(*total) : Json(nullptr);
    if (emit) emit(payload);
  };
  auto downloaded =
      download::download_file(client.value(), asset->browser_download_url, archive, digest, progress, never_cancelled);
  // Nothing is cleaned up on this path, so a partial file kept under this digest's name can be
  // resumed by the next attempt.
  if (!downloaded.ok()) {
    if (const auto* corrupted = std::get_if<download::Corrupted>(&downloaded.error())) {
      return fail(
          security_refusal(format("its SHA-256 is {}, the release lists {}", corrupted->got, corrupted->expected)));
    }
    return fail(download::describe_download_error(downloaded.error()));
  }

  if (emit) emit(phase_payload("unpacking"));
  const fs::path unpacked = installer_folder / "unpacked";
  // Starts from an absent folder, so files of an earlier attempt cannot mix with this archive's
  // contents.
  remove_everything(unpacked);
  const download::UnpackRules rules{.internal_links = true, .executable_bits = true};
  auto unpack = download::unpack_archive(archive, unpacked, {}, rules);
  Status unpacked_ok;
  // Unpacking errors and a missing server both end up in `unpacked_ok`, so they share one clean-up
  // and one message form.
  if (!unpack.ok()) {
    const auto& error = unpack.error();
    unpacked_ok = fail(error.kind == download::UnpackError::Kind::UnsafePath
                           ? format("the archive contains an unsafe path ({})", error.detail)
                           : error.detail);
  } else if (!exists_unfollowed(unpacked / kServerInArchive)) {
    unpacked_ok = fail(format("the download did not contain {}", kServerInArchive.string()));
  }
  if (!unpacked_ok.ok()) {
    clean_installer_files(archive, unpacked);
    return fail(install_failure(unpacked_ok.error()));
  }

  if (emit) emit(phase_payload("verifying"));
  if (auto checked = check_unpacked_server(unpacked); !checked.ok()) {
    clean_installer_files(archive, unpacked);
    return fail(security_refusal(checked.error()));
  }

  if (emit) emit(phase_payload("installing"));
  auto installed = put_server_in_place(unpacked, *settings.install_root);
  // Done before the result is tested, so the archive and unpacked files go after success and
  // failure alike. The installed files are already out of that folder by then.
  clean_installer_files(archive, unpacked);
  if (!installed.ok()) return fail(install_failure(installed.error()));
  return (*settings.install_root / kServerInArchive).string();
}

}  // namespace tuvo::ollama
