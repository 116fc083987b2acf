/*
 * Installs a model on the caller's thread so that the completion marker appears only after the
 * files have been synced. install_model reserves the id, removes the old model when forced and
 * hands over to download_model_task. That fetches the archive, unpacks it into a staging folder,
 * syncs it, renames it into place and writes the marker last. A folder left by an earlier failing
 * step therefore does not count as installed. The sink gets throttled byte counts first and then
 * one unpacking notice.
 */
#include "models/model_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "base/format.h"
#include "download/unpack.h"
#include "models/catalogue.h"
#include "models/install.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tuvo::models {

namespace fs = std::filesystem;

// `total` is null while the size is unknown.
Json progress_payload(const std::string& id, uint64_t received, std::optional<uint64_t> total) {
  Json payload = Json::object();
  payload["id"] = id;
  payload["received"] = received;
  payload["total"] = total ? Json(*total) : Json(nullptr);
  return payload;
}

// Byte counts mean nothing in this stage, so they are 0 and null; the extra `phase` key is what
// tells it from a download report.
Json unpacking_payload(const std::string& id) {
  Json payload = progress_payload(id, 0, std::nullopt);
  payload["phase"] = "unpacking";
  return payload;
}

// The last report is dated one second back so that the first real one is not held up, given an
// interval of at most that. clock_ is called here, so it must be declared before last_forwarded_.
ProgressThrottle::ProgressThrottle(std::string id, ProgressSink sink, Clock clock)
    : id_(std::move(id)),
      sink_(std::move(sink)),
      clock_(std::move(clock)),
      last_forwarded_(clock_() - std::chrono::seconds(1)) {}

void ProgressThrottle::operator()(uint64_t received, std::optional<uint64_t> total) {
  // The report that reaches the total skips the throttle, so the page sees the download end. With
  // an unknown total no report counts as last.
  bool last = total.has_value() && received == *total;
  auto now = clock_();
  // A clock reading earlier than the last one is treated as too soon.
  if (!last && (now < last_forwarded_ || now - last_forwarded_ < kInterval)) return;
  last_forwarded_ = now;
  sink_(progress_payload(id_, received, total));
}

namespace {

std::string errno_text() {
  return std::strerror(errno);
}

// Syncing a folder makes the names in it durable, which syncing the files alone does not.
// O_DIRECTORY and O_NOFOLLOW make the open fail when the path is no longer the kind of entry the
// walk saw.
Status sync_path(const fs::path& path, bool folder) {
  // Without blocking: a FIFO swapped in since the walk fails instead of waiting for a writer.
  platform::UniqueFd fd(
      ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return fail(format("{}: {}", path.string(), errno_text()));
  return {};
}

// Every unpacked file and folder reaches the disk before the rename that makes them the model.
Status sync_tree(const fs::path& root) {
  std::error_code error;
  // A failed step turns the iterator into the end, so the loop just stops and `error` has to be
  // tested after it.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    // Links are not followed: they and other special entries are skipped.
    auto status = it->symlink_status(error);
    if (error) break;
    if (fs::is_regular_file(status) || fs::is_directory(status)) {
      if (auto synced = sync_path(it->path(), fs::is_directory(status)); !synced) return synced;
    }
  }
  if (error) return fail(format("{}: {}", root.string(), error.message()));
  // The walk does not visit the root itself, so it is synced separately.
  return sync_path(root, true);
}

// Removes a leftover folder; "cannot clean {}: {}" on failure.
Status clean(const fs::path& folder) {
  std::error_code error;
  // Looks at the entry itself, so a dangling link is found and removed too.
  auto status = fs::symlink_status(folder, error);
  if (error || !fs::exists(status)) return {};
  fs::remove_all(folder, error);
  if (error) return fail(format("cannot clean {}: {}", folder.string(), error.message()));
  return {};
}

// The file is synced before its folder, so that both the marker and its name are on disk when this
// succeeds.
Status write_marker(const fs::path& model_dir) {
  auto marker = model_dir / std::string(kCompleteMarker);
  platform::UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // close is checked as well, because some file systems report a write error only there.
  if (fd.get() < 0 || ::fsync(fd.get()) != 0 || !fd.close()) {
    return fail(format("cannot mark install complete: {}", errno_text()));
  }
  if (auto synced = sync_path(model_dir, true); !synced) {
    return fail(format("cannot mark install complete: {}", synced.error()));
  }
  return {};
}

std::string unpack_failure_text(const download::UnpackError& error) {
  using Kind = download::UnpackError::Kind;
  switch (error.kind) {
    case Kind::UnsafePath:
      return format("The archive contains an unsafe path ({}); it was not extracted.", error.detail);
    case Kind::Unsupported: return format("Unsupported archive: {}", error.detail);
    case Kind::Failed: return format("Could not extract the archive: {}", error.detail);
  }
  // Reached only by a kind outside the enumeration.
  return format("Could not extract the archive: {}", error.detail);
}

}  // namespace

Status remove_model_dir(const fs::path& models_dir, const std::string& id) {
  auto folder = models_dir / id;
  std::error_code error;
  // The marker goes first, so a removal that stops half-way never leaves a marked model.
  fs::remove(folder / std::string(kCompleteMarker), error);
  // A missing marker or folder is no failure, so removing a model that is not there succeeds. When
  // a plain file stands in the folder's place, remove_all below takes it away.
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    return fail(format("cannot remove {}: {}", folder.string(), error.message()));
  }
  fs::remove_all(folder, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail(format("cannot remove {}: {}", folder.string(), error.message()));
  }
  return {};
}

// The caller must hold the id's slot, or two runs would share one staging folder. `cancel` goes
// only to the download: once unpacking has begun, a request no longer has an effect.
Status download_model_task(const InstallRequest& request, const std::atomic<bool>& cancel, const ProgressSink& sink,
                           const InstallOptions& options) {
  // An installed model succeeds at once, without network use or progress reports.
  if (is_model_installed(request.models_dir, request.id)) return {};
  auto archive_name = extract_archive_name(request.url);
  if (!archive_name) return fail("unsupported archive type");
  fs::path archive = request.models_dir / std::string(kDownloadsDir) / *archive_name;

  // The downloader would create these with the default mode; the app's folders are private.
  if (auto created = platform::create_private_dirs(archive.parent_path()); !created) return created;

  auto client = options.make_client();
  if (!client) return fail(download::describe_download_error(client.error()));
  ProgressThrottle throttle(request.id, sink);
  auto downloaded = download::download_file(
      *client, request.url, archive, request.sha256,
      [&throttle](uint64_t received, std::optional<uint64_t> total) { throttle(received, total); }, cancel);
  if (!downloaded) return fail(download::describe_download_error(downloaded.error()));

  sink(unpacking_payload(request.id));
  fs::path staging = request.models_dir / (request.id + std::string(kStagingSuffix));
  fs::path model_dir = request.models_dir / request.id;
  if (auto cleaned = clean(staging); !cleaned) return cleaned;
  // The model is known to be unmarked here, so what is in its folder is an unfinished install. It
  // has to go, since a rename onto a non-empty folder fails.
  if (auto cleaned = clean(model_dir); !cleaned) return cleaned;

  if (auto created = platform::create_private_dirs(staging); !created) return created;
  auto unpacked = download::unpack_archive(archive, staging);
  if (!unpacked) {
    std::error_code ignored;
    // A failure to tidy up is ignored so that the caller hears of the unpacking error instead.
    fs::remove_all(staging, ignored);
    return fail(unpack_failure_text(unpacked.error()));
  }
  if (auto synced = sync_tree(staging); !synced) return fail(format("cannot finish install: {}", synced.error()));
  // Both folders sit directly in the models folder, so the model appears under its final name in
  // one step, not file by file.
  if (std::rename(staging.c_str(), model_dir.c_str()) != 0) {
    return fail(format("cannot finish install: {}", errno_text()));
  }
  // The rename changed the models folder, so that folder is synced before the marker can vouch for
  // the model.
  if (auto synced = sync_path(request.models_dir, true); !synced) {
    return fail(format("cannot finish install: {}", synced.error()));
  }
  if (auto marked = write_marker(model_dir); !marked) return marked;
  std::error_code ignored;
  // The archive goes only once the model is marked, and failing to delete it does not undo the
  // install.
  fs::remove(archive, ignored);
  return {};
}

Status install_model(DownloadState& state, const InstallRequest& request, bool force, const ProgressSink& sink,
                     const InstallOptions& options) {
  // Taken before the forced removal, so a second request cannot delete the folder of a running
  // install. The slot is held until this function returns, by whichever path.
  auto slot = DownloadSlot::take(state, request.id);
  if (!slot) return fail(format("'{}' is already downloading", request.id));
  if (force) {
    if (auto removed = remove_model_dir(request.models_dir, request.id); !removed) return removed;
  }
  // An exception from the task becomes an ordinary failure, so the command can still answer the
  // page.
  try {
    return download_model_task(request, slot->cancel_flag(), sink, options);
  } catch (const std::exception& error) {
    return fail(format("download task failed: {}", error.what()));
  } catch (...) {
    return fail("download task failed: unknown error");
  }
}

}  // namespace tuvo::models
