/*
 * Ties a lock file to the process that holds it, through the pid stored in the file. Writing the
 * owner is a plain truncate and write; everything else starts by distrusting that number. A shared
 * verification step reads the pid, pins the process with a pidfd and compares what /proc says
 * about it with the lock file. Both public operations on the holder run that step first and then
 * ask the pidfd whether the process still lives, which is what makes the earlier lookups by pid
 * number count.
 */
#include "platform/lock_owner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "base/format.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace tuvo::platform {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxProcFileBytes = size_t{1} << 20;

// Reads errno, so it belongs directly after the call that failed.
std::string system_error() {
  return std::strerror(errno);
}

// The numbers of a "Name:\tA\tB..." line of /proc/<pid>/status.
std::optional<std::pair<uid_t, uid_t>> real_and_effective_uid(std::string_view status) {
  // The leading line feed ties the match to the start of a line. "\nUid:\t1000\t1000\t1000\t1000"
  // gives {1000, 1000}: real first, effective second, the rest unread.
  constexpr std::string_view key = "\nUid:";
  auto at = status.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + key.size());
  std::array<uid_t, 2> ids{};
  for (auto& id : ids) {
    while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) rest.remove_prefix(1);
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
  }
  return std::pair{ids[0], ids[1]};
}

// /proc/<pid>/cmdline separates arguments with NUL bytes. Whole arguments are compared, so
// "--summon-listener-x" does not pass for "--summon-listener". A last argument without its NUL
// still counts.
bool has_argument(std::string_view cmdline, std::string_view wanted) {
  size_t start = 0;
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string_view::npos) end = cmdline.size();
    if (cmdline.substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

// An exclusive flock as /proc/<pid>/fdinfo/<fd> lists it: "lock:\t1: FLOCK  ADVISORY  WRITE ...".
bool lists_exclusive_flock(std::string_view fdinfo) {
  size_t start = 0;
  while (start < fdinfo.size()) {
    size_t end = fdinfo.find('\n', start);
    if (end == std::string_view::npos) end = fdinfo.size();
    std::string_view line = fdinfo.substr(start, end - start);
    // A shared flock is listed with READ and a record lock with POSIX, so both words are needed;
    // the spaces around them keep parts of longer words from matching.
    if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string_view::npos &&
        line.find(" WRITE ") != std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Whether the process has the file (device and inode) open with an exclusive flock on it.
bool holds_flock_on(pid_t pid, const struct stat& file) {
  // The error code keeps the iteration from throwing: a process that ends midway, or whose folder
  // cannot be read, simply yields false.
  std::error_code ec;
  const fs::path fds = format("/proc/{}/fd", pid);
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat open_file {};
    // stat follows the /proc link to the open file itself. A descriptor that was closed since it
    // was listed is skipped.
    if (::stat(it->path().c_str(), &open_file) != 0) continue;
    // Device and inode together identify the file, so another path to it matches and a new file
    // under the old name does not.
    if (open_file.st_dev != file.st_dev || open_file.st_ino != file.st_ino) continue;
    auto info = read_small_file(format("/proc/{}/fdinfo/{}", pid, it->path().filename().string()), kMaxProcFileBytes,
                                Links::Follow);
    if (info && lists_exclusive_flock(*info)) return true;
  }
  return false;
}

// ESRCH gets its own text because a stale pid in the lock file is an ordinary case, left behind by
// a holder that ended.
Result<UniqueFd> open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (fd.get() >= 0) return fd;
  if (errno == ESRCH) return fail(format("process {} is not running", pid));
  return fail(format("cannot watch process {}: {}", pid, system_error()));
#else
  (void)pid;
  return fail("this system cannot watch a process safely");
#endif
}

}  // namespace

Status write_lock_owner(const FileLock& lock) {
  const std::string text = format("{}\n", ::getpid());
  // Emptying comes first: writing "99\n" over "12345\n" would otherwise leave "99\n45\n", which
  // read_lock_owner refuses. A reader that comes between the two steps finds an empty file and
  // gets nothing.
  if (::ftruncate(lock.fd(), 0) != 0) return fail(format("cannot write the lock's owner: {}", system_error()));
  ssize_t n;
  do {
    // Writing at offset 0 explicitly makes the descriptor's current position irrelevant.
    n = ::pwrite(lock.fd(), text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(text.size())) {
    return fail(format("cannot write the lock's owner: {}", n < 0 ? system_error() : "short write"));
  }
  return {};
}

std::optional<pid_t> read_lock_owner(const fs::path& path) {
  auto bytes = read_small_file(path, 31);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string_view text = *bytes;
  if (text.back() == '\n') text.remove_suffix(1);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The number must fill the whole text: "123\n" is accepted, while "123 4", "12x" and a lone line
  // feed are not.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '+') return std::nullopt;
  // Process 1 is never a holder we would signal.
  if (pid <= 1) return std::nullopt;
  return pid;
}

namespace {

// The lock's holder as written in the file, checked as signal_lock_holder describes; the pidfd
// keeps naming that one process.
struct VerifiedHolder {
  pid_t pid = 0;
  UniqueFd pidfd;
};

// Everything after the pidfd is opened looks the process up by number, so the result is proven
// only once still_running confirms that the process had not ended meanwhile. Callers must make
// that check after their last lookup by pid.
Result<VerifiedHolder> verify_lock_holder(const fs::path& path, std::string_view required_argument) {
  auto pid = read_lock_owner(path);
  if (!pid) return fail(format("{} names no process", path.string()));
  struct stat file {};
  // lstat does not follow a symbolic link, so a link in the lock file's place fails the regular
  // file test below.
  if (::lstat(path.c_str(), &file) != 0) return fail(format("cannot inspect {}: {}", path.string(), system_error()));
  if (!S_ISREG(file.st_mode)) return fail(format("{} is not a regular file", path.string()));

  // From here on the pidfd names one process: checks and what follows go to the same one.
  auto pidfd = open_pidfd(*pid);
  if (!pidfd) return Err{pidfd.error()};

  auto status = read_small_file(format("/proc/{}/status", *pid), kMaxProcFileBytes, Links::Follow);
  if (!status) return fail(format("cannot inspect process {}: {}", *pid, status.error().message));
  auto uids = real_and_effective_uid(*status);
  // Both ids must match: a set-user-id program has this user's real id but another effective one.
  if (!uids || uids->first != ::getuid() || uids->second != ::getuid()) {
    return fail(format("process {} belongs to another user", *pid));
  }
  auto cmdline = read_small_file(format("/proc/{}/cmdline", *pid), kMaxProcFileBytes, Links::Follow);
  if (!cmdline || !has_argument(*cmdline, required_argument)) {
    return fail(format("process {} was not started with {}", *pid, required_argument));
  }
  // The decisive check: a process of the same user with the same argument is still refused unless
  // it has this very inode locked.
  if (!holds_flock_on(*pid, file)) return fail(format("process {} does not hold {}", *pid, path.string()));
  return VerifiedHolder{*pid, std::move(*pidfd)};
}

// Still the process that was inspected: had it ended, its pid could name another one by now.
bool still_running(const VerifiedHolder& holder) {
  // A pidfd turns readable when its process ends. With a zero timeout, a result of 0 means it
  // still runs; an error from poll counts as ended.
  pollfd ended{holder.pidfd.get(), POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

}  // namespace

Status signal_lock_holder(const fs::path& path, std::string_view required_argument, int signal) {
  auto holder = verify_lock_holder(path, required_argument);
  if (!holder) return Err{holder.error()};
  if (!still_running(*holder)) return fail(format("process {} ended", holder->pid));
#ifdef SYS_pidfd_send_signal
  // The signal goes through the pidfd, not the number. If the holder ends just before this call,
  // the call fails and no other process is hit.
  if (::syscall(SYS_pidfd_send_signal, holder->pidfd.get(), signal, nullptr, 0) != 0) {
    return fail(format("cannot signal process {}: {}", holder->pid, system_error()));
  }
  return {};
#else
  (void)signal;
  return fail("this system cannot signal a process safely");
#endif
}

Result<bool> lock_holder_program_removed(const fs::path& path, std::string_view required_argument) {
  auto holder = verify_lock_holder(path, required_argument);
  if (!holder) return Err{holder.error()};
  auto removed = program_file_removed(holder->pid);
  if (!removed) return fail(format("cannot inspect the program of process {}: {}", holder->pid, removed.error()));
  // program_file_removed goes by the pid number, so its answer is trusted only if the holder
  // outlived the question.
  if (!still_running(*holder)) return fail(format("process {} ended", holder->pid));
  return *removed;
}

}  // namespace tuvo::platform
