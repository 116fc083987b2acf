/*
 * Starts programs with posix_spawn and follows them until they are reaped. A ChildProcess owns the
 * pid, an optional pidfd and the parent's pipe ends; destroying it kills and reaps a child that
 * still runs, so a child meant to live on must be handed to reap_in_background. Once reaped, the
 * stored status answers later waits and signals are no longer sent. run_process builds on this to
 * collect both output streams under an optional deadline. Where no pidfd can be had, the waiting
 * loops poll at short intervals instead.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/format.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tuvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second close harmless, which release and the Pipe destructor count on.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Returns -1 when the system has no pidfd; callers then fall back to timed polling and plain kill.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Follows the shell's convention: a child ended by SIGKILL (9) gives 137. A program that itself
// exits with 137 looks the same.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Folders usually pass the X_OK test too, hence the check for a regular file.
bool is_executable_file(const std::string& path) {
  std::error_code ec;
  return ::access(path.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(path, ec);
}

// The parent's environment with the overrides applied, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    // An entry without "=" is taken whole as its name, since substr accepts npos as the length.
    std::string name(text.substr(0, eq));
    // Overridden names are left out here and added below, so the child does not see both the old
    // and the new value.
    if (overrides.count(name) == 0) env.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) {
    std::string entry = name;
    entry += '=';
    entry += value;
    env.push_back(std::move(entry));
  }
  return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn is
// done. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Owns the spawn attribute objects for the duration of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Closes whatever ends it still has, so an early return from spawn leaks nothing. After a
// successful spawn the parent's end has been swapped out and the child's end is closed here; a
// write end left open in the parent would keep the reader from ever seeing the end of the stream.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  Status open() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return fail(format("cannot create a pipe: {}", std::strerror(errno)));
    read = fds[0];
    write = fds[1];
    return {};
  }
};

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is a path and is not searched for on PATH.
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    // Without a further colon the length is npos and the rest is the last entry. For "/a:bin:/b"
    // the entries tried are /a and /b.
    std::string_view dir = dirs.substr(0, colon);
    // Relative entries of PATH would depend on the working folder: skipped.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The thread takes over ownership. Merely dropping the object would kill the child, and not
// waiting for it would leave a zombie.
void reap_in_background(ChildProcess child) {
  std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
}

Result<std::string> installed_program(std::string_view link, bool removed,
                                      const std::function<bool(const std::string&)>& is_program) {
  // A file whose name really ends in the mark is still linked: its name is the path.
  if (!removed) return std::string(link);
  // Linux appends this mark to the /proc exe link once the file's name is gone. After an upgrade,
  // "/usr/bin/tuvo (deleted)" becomes "/usr/bin/tuvo", accepted only if a program stands there
  // now.
  constexpr std::string_view kRemovedMark = " (deleted)";
  if (link.ends_with(kRemovedMark)) link.remove_suffix(kRemovedMark.size());
  std::string path(link);
  if (!is_program(path)) return fail(format("{} was removed", path));
  return path;
}

Result<bool> program_file_removed(pid_t pid) {
  // The link leads to the file the process runs, named or not; no name left means no link.
  struct stat program {};
  if (::stat(format("/proc/{}/exe", pid).c_str(), &program) != 0) return fail(std::strerror(errno));
  // A running program keeps its file alive without any name, with a link count of 0. Another hard
  // link to the file keeps the count above 0.
  return program.st_nlink == 0;
}

Result<std::string> running_executable() {
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) return fail(std::strerror(errno));
  // readlink cuts a long path without an error, so a result that fills all 4095 bytes offered is
  // treated as too long.
  if (n == 0 || static_cast<size_t>(n) >= buffer.size() - 1) return fail(std::strerror(ENAMETOOLONG));
  // When the link count cannot be read, the path is taken as it stands.
  const bool removed = program_file_removed(::getpid()).value_or(false);
  return installed_program(std::string_view(buffer.data(), static_cast<size_t>(n)), removed, is_executable_file);
}

Result<ChildProcess> ChildProcess::spawn(const ProcessOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) return fail("no program to start");
  auto program = find_program(options.argv[0]);
  if (!program) return fail(format("cannot start {}: program not found", options.argv[0]));

  Pipe out;
  Pipe err;
  Pipe in;
  if (options.capture_stdout) {
    if (auto made = out.open(); !made) return Err{made.error()};
  }
  if (options.capture_stderr) {
    if (auto made = err.open(); !made) return Err{made.error()};
  }
  if (options.pipe_stdin) {
    if (auto made = in.open(); !made) return Err{made.error()};
  }

  SpawnSetup setup;
  auto* actions = &setup.actions;
  if (options.pipe_stdin) {
    // The copy made by dup2 loses close-on-exec and survives into the program, while the pipe's
    // original descriptors do not.
    posix_spawn_file_actions_adddup2(actions, in.read, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.capture_stdout) {
    posix_spawn_file_actions_adddup2(actions, out.write, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.capture_stderr) {
    posix_spawn_file_actions_adddup2(actions, err.write, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors opened without close-on-exec elsewhere in the process must not leak either.
  posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(actions, options.working_dir->c_str());

  // The parent ignores SIGPIPE and may block signals on its threads; the child starts clean.
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  // The default signal set and the mask set below take effect only with these flags.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, flags);
  posix_spawnattr_setsigdefault(&setup.attr, &all_signals);
  posix_spawnattr_setsigmask(&setup.attr, &no_signals);

  // posix_spawn wants writable char pointers, so the arguments are copied; the copies must outlive
  // the call.
  std::vector<std::string> args = options.argv;
  auto argv = pointers(args);
  std::vector<std::string> env_texts = child_environment(options.env_overrides);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  // The resolved path is what runs, while argv[0] stays as the caller wrote it. The error comes
  // back as the result, not in errno.
  int rc = ::posix_spawn(&pid, program->c_str(), actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return fail(format("cannot start {}: {}", options.argv[0], std::strerror(rc)));

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = open_pidfd(pid);
  // Swapping moves the parent's ends into the child object; a stream that was not piped stays at
  // -1.
  std::swap(child.stdout_fd_, out.read);
  std::swap(child.stderr_fd_, err.read);
  std::swap(child.stdin_fd_, in.write);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // A child this object still runs is killed and reaped before the new one is taken over. The
    // source is left with no pid and no descriptors, so its destructor does nothing.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    status_ = std::exchange(other.status_, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() {
  // The wait after SIGKILL is what removes the process entry. The pidfd is closed later because
  // kill uses it.
  if (pid_ > 0 && !reaped_) {
    kill(SIGKILL);
    (void)wait();
  }
  close_pipes();
  close_fd(pidfd_);
  pid_ = -1;
}

// Nothing means either still running or no child at all. Once a status is known, it is returned
// again without asking the system, which would no longer know the pid.
std::optional<int> ChildProcess::try_wait() {
  if (reaped_) return decode_status(status_);
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == pid_) {
    reaped_ = true;
    status_ = status;
    return decode_status(status);
  }
  if (rc < 0) {
    // Reaped by someone else (ECHILD): nothing left to wait for.
    reaped_ = true;
    // Decodes to exit status 255, standing for an end whose real status is unknown.
    status_ = 0xff00;
    return decode_status(status_);
  }
  return std::nullopt;
}

int ChildProcess::wait() {
  if (reaped_) return decode_status(status_);
  if (pid_ <= 0) return 255;
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  reaped_ = true;
  // A failed waitpid is recorded like in try_wait, as status 255.
  status_ = rc == pid_ ? status : 0xff00;
  return decode_status(status_);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (true) {
    // Asked before the time is checked, so even a timeout of 0 reports a child that has already
    // ended.
    if (auto code = try_wait()) return code;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd_ >= 0) {
      // The pidfd turns readable when the child ends, and the next round reaps it.
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

void ChildProcess::kill(int signal) {
  // After reaping, the number may belong to an unrelated process, so nothing is sent.
  if (pid_ <= 0 || reaped_) return;
#ifdef SYS_pidfd_send_signal
  if (pidfd_ >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) == 0) return;
#endif
  // Not reaped yet, so the pid cannot have been reused.
  ::kill(pid_, signal);
}

// A child that reads its input to the end sees that end only after this.
void ChildProcess::close_stdin() {
  close_fd(stdin_fd_);
}

void ChildProcess::close_pipes() {
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(stdin_fd_);
}

namespace {

// Reads what is available; false at the end of the stream. Bytes beyond `cap` are dropped so a
// chatty child never blocks on a full pipe.
bool drain(int fd, std::string& into, size_t cap) {
  std::array<char, 16384> buffer{};
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      // With a cap of 100 and 90 bytes kept, a read of 50 adds 10 and drops 40.
      size_t room = into.size() < cap ? cap - into.size() : 0;
      into.append(buffer.data(), std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // Empty for now means the stream is still open; any other error is treated as its end.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessOptions& options, std::optional<std::chrono::milliseconds> deadline,
                                  size_t max_output) {
  ProcessOptions captured = options;
  captured.capture_stdout = true;
  captured.capture_stderr = true;
  auto spawned = ChildProcess::spawn(captured);
  if (!spawned) return Err{spawned.error()};
  ChildProcess child = std::move(*spawned);
  // Nothing is ever written to the child here, so a piped input is ended at once.
  child.close_stdin();

  for (int fd : {child.stdout_fd(), child.stderr_fd()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  ProcessOutput output;
  const std::optional<Clock::time_point> end = deadline ? std::optional(Clock::now() + *deadline) : std::nullopt;
  bool out_open = true;
  bool err_open = true;
  std::optional<int> code;
  while (true) {
    // The status is taken before the final drain: once the child is known to have ended, it can
    // write nothing after that drain.
    if (!code) code = child.try_wait();
    if (code) {
      // The child is gone; what it wrote is in the pipes. Descendants holding them open are
      // not waited for.
      if (out_open) drain(child.stdout_fd(), output.stdout_text, max_output);
      if (err_open) drain(child.stderr_fd(), output.stderr_text, max_output);
      break;
    }
    int timeout_ms = -1;
    if (end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()).count();
      if (left <= 0) {
        // Output gathered so far is kept, and the exit code is normally 137. Only the child itself
        // is killed, not its descendants.
        child.kill(SIGKILL);
        code = child.wait();
        output.timed_out = true;
        break;
      }
      timeout_ms = static_cast<int>(std::min<long long>(left, 1000));
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    // A stream that reached its end is left out, as poll would report the hang-up at once in every
    // round.
    if (out_open) fds[count++] = {child.stdout_fd(), POLLIN, 0};
    if (err_open) fds[count++] = {child.stderr_fd(), POLLIN, 0};
    if (child.pidfd() >= 0) {
      fds[count++] = {child.pidfd(), POLLIN, 0};
    } else if (!out_open && !err_open) {
      // Without a pidfd nothing wakes poll when the child ends, so short timeouts bring the loop
      // back to try_wait. With 20 ms left until the deadline, the wait stays 20 instead of 50.
      timeout_ms = timeout_ms < 0 ? 5 : std::min(timeout_ms, 5);
    } else {
      timeout_ms = timeout_ms < 0 ? 50 : std::min(timeout_ms, 50);
    }
    int ready = ::poll(fds.data(), count, timeout_ms);
    // An interrupted poll leaves the revents at zero, so the loop below does nothing and the round
    // starts over.
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      // Any event counts, including a hang-up without data, which drain turns into the end of the
      // stream.
      if (fds[i].revents == 0) continue;
      if (out_open && fds[i].fd == child.stdout_fd())
        out_open = drain(child.stdout_fd(), output.stdout_text, max_output);
      if (err_open && fds[i].fd == child.stderr_fd())
        err_open = drain(child.stderr_fd(), output.stderr_text, max_output);
    }
  }
  // The wait is evaluated even when a code is known, and then just returns the stored status. Only
  // after a failed poll does it really wait for the child.
  output.exit_code = code.value_or(child.wait());
  return output;
}

}  // namespace tuvo::platform
