// A stand-in for the summon listener's hold on its lock, for the tests of the launch agent and
// of signalling a lock's holder.
//
//   lock_holder_child --summon-listener
//       behaves like the listener's start: takes "summon-listener.lock" in the app's data folder
//       (exit 0 when another holds it), writes its pid into it, then waits for SIGTERM.
//   lock_holder_child hold FILE [--pid=N | --no-pid | --shared] [ARG...]
//       takes FILE (exclusively unless --shared), writes its pid (or N, or nothing), prints
//       "ready" and waits. The ARGs only show in its command line.

#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_lock.h"
#include "platform/launch_agent.h"
#include "platform/lock_owner.h"
#include "platform/paths.h"

namespace {

sigset_t sigterm_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

// SIGTERM is blocked from the start (see main), so one that comes early waits here too.
[[noreturn]] void wait_for_sigterm() {
  const sigset_t set = sigterm_only();
  int signal = 0;
  sigwait(&set, &signal);
  std::_Exit(0);
}

int act_as_listener() {
  auto dir = tuvo::platform::ensure_app_data_dir();
  if (!dir) return 3;
  auto tried = tuvo::platform::FileLock::try_exclusive(*dir / tuvo::platform::kListenerLockFile);
  if (!tried) return 4;
  if (tried->first == tuvo::platform::FileLock::Outcome::WouldBlock) return 0;
  if (!tuvo::platform::write_lock_owner(*tried->second)) return 5;
  wait_for_sigterm();
}

int hold(const char* file, const char* how) {
  const bool shared = std::strcmp(how, "--shared") == 0;
  int fd = ::open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, shared ? LOCK_SH : LOCK_EX) != 0) return 6;
  std::string text;
  if (std::strncmp(how, "--pid=", 6) == 0) {
    text = std::string(how + 6) + "\n";
  } else if (std::strcmp(how, "--no-pid") != 0) {
    text = std::to_string(::getpid()) + "\n";
  }
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return 7;
  }
  std::puts("ready");
  std::fflush(stdout);
  wait_for_sigterm();
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t set = sigterm_only();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  if (argc >= 2 && std::strcmp(argv[1], "--summon-listener") == 0) return act_as_listener();
  if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2], argc >= 4 ? argv[3] : "");
  std::fputs("usage: lock_holder_child --summon-listener | hold FILE [--pid=N|--no-pid|--shared] [ARG...]\n", stderr);
  return 2;
}
