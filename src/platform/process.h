#pragma once
// Child processes: started with posix_spawn, no inherited descriptors but the three standard
// ones, reaped by their owner. Every child a test or the app starts is waited for.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tuvo::platform {

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program: an absolute path, or a name looked up on PATH
  std::map<std::string, std::string> env_overrides;  // added to (or replacing in) the parent's environment
  std::optional<std::string> working_dir;
  bool capture_stdout = false;  // else /dev/null
  bool capture_stderr = false;  // else /dev/null
  bool pipe_stdin = false;      // else /dev/null
  bool new_session = false;     // detach from the terminal's process group
};

// A running child. Destroying it without wait() kills it (SIGKILL) and reaps it.
class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const ProcessOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // A descriptor that becomes readable when the child ends; -1 where pidfd is unavailable.
  [[nodiscard]] int pidfd() const { return pidfd_; }
  // The exit status once it ended, without blocking; nothing while it runs.
  std::optional<int> try_wait();
  // Waits for the end. Returns the exit code, or 128 + signal number for a signalled child.
  int wait();
  // Waits at most `timeout`; nothing when it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  void kill(int signal);
  [[nodiscard]] bool reaped() const { return reaped_; }

  // The pipes, -1 when not asked for. Owned by the child object.
  [[nodiscard]] int stdout_fd() const { return stdout_fd_; }
  [[nodiscard]] int stderr_fd() const { return stderr_fd_; }
  [[nodiscard]] int stdin_fd() const { return stdin_fd_; }
  void close_stdin();
  void close_pipes();

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int stdin_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

struct ProcessOutput {
  int exit_code = 0;  // 128 + signal for a signalled child
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;  // killed and reaped at the deadline
};

// Runs to completion with both outputs captured (each capped at `max_output` bytes), killed and
// reaped at the deadline. Fails only when the program cannot be started (the system's message).
Result<ProcessOutput> run_process(const ProcessOptions& options,
                                  std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                                  size_t max_output = 1 << 20);

// Hands the child to a thread of its own that reaps it whenever it ends, so nobody waits for it
// and no zombie stays; it is never killed.
void reap_in_background(ChildProcess child);

// Finds a program on PATH; nothing when absent.
std::optional<std::string> find_program(const std::string& name);

// This process's program as installed now: the file at the path it was started from. A
// package upgrade replaces that file while the process runs; the program then found there is
// the one to start again. The system's message when the path cannot be read, and a failure
// when the file was removed and nothing took its place.
Result<std::string> running_executable();

// Whether the program file that process `pid` runs has no name left: it was replaced (a package
// upgrade) or deleted since the process started. The system's message when that cannot be seen.
Result<bool> program_file_removed(pid_t pid);

// What the kernel's link to a running program (/proc/PID/exe) names now. `removed`: the file
// the process runs has no name left (it was replaced or deleted), and the kernel has marked
// the link with " (deleted)"; the program installed at the original path is answered, when
// `is_program` finds one there.
Result<std::string> installed_program(std::string_view link, bool removed,
                                      const std::function<bool(const std::string&)>& is_program);

}  // namespace tuvo::platform
