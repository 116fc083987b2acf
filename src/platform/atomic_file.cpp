/*
 * Writes new contents to a temporary file in the target's folder and renames it into place. The
 * order matters: mode, bytes, sync and close come before the rename, so the target name never
 * points to a half-written file. Each failure up to the rename goes through give_up, which removes
 * the temporary file and records the step that failed.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/unique_fd.h"

namespace tuvo::platform {
namespace {

std::string system_error() {
  return std::strerror(errno);
}

// write may take only part of the bytes, so the loop drops what was written and sends the rest; a
// call interrupted by a signal is repeated.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                     unsigned mode) {
  using Step = ReplaceFailure::Step;
  // Process number and counter together keep parallel writers apart: process 1234 first writes
  // "a.json" through ".a.json.1234-0.tmp".
  static std::atomic<unsigned> counter{0};
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const auto temp = dir / format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter.fetch_add(1));

  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
  // Nothing is unlinked here, because after a failed exclusive open a file of that name is not
  // ours.
  if (file.get() < 0) return Err{ReplaceFailure{Step::Write, system_error()}};
  auto give_up = [&](Step step, const std::string& why) -> Result<void, ReplaceFailure> {
    ::unlink(temp.c_str());
    return Err{ReplaceFailure{step, why}};
  };
  // The umask may have narrowed the mode; a private file stays exactly as asked.
  if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) return give_up(Step::Write, system_error());
  if (auto written = write_all(file.get(), bytes); !written) return give_up(Step::Write, written.error());
  // Without this sync a crash after the rename could leave the new name with missing contents.
  if (::fsync(file.get()) != 0) return give_up(Step::Write, system_error());
  if (!file.close()) return give_up(Step::Write, system_error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(Step::Rename, system_error());
  // Syncing the folder makes the rename itself durable. The file is already replaced by now, so a
  // failure here is not reported.
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)::fsync(folder.get());
  return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  auto replaced = replace_file_atomically(path, bytes, mode);
  if (!replaced) return fail(format("cannot write {}: {}", path.string(), replaced.error().reason));
  return {};
}

}  // namespace tuvo::platform
