/*
 * Gives the test process a private desktop: a scratch folder, an Xvfb server and a session bus,
 * all reached through environment variables. Each server is started with a pipe on descriptor 3,
 * and the first line it writes there is both its sign of readiness and its display number or bus
 * address. The session must exist before GTK opens its display, and must outlive everything that
 * uses it.
 */
#include "shell_gtk/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "support/x_display_numbers.h"

namespace tuvo::testing {
namespace {

// Starts `argv` with its output line on descriptor 3 and reads that first line (up to 10 s).
pid_t spawn_with_report(const std::vector<std::string>& argv, std::string& line, std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return -1;
  }
  // Built before the fork, so the child need not allocate memory. The pointers borrow from `argv`,
  // and execvp needs the closing null.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The death signal set below follows the thread that forks, so that thread has to last as long
  // as the session.
  const pid_t pid = fork();
  if (pid == 0) {
    // The child ends with the test process, even when the test process is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // dup2 clears close-on-exec on the copy, but does nothing when both numbers are equal, so the
    // flag is then cleared by hand.
    if (fds[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(fds[1], 3);
    }
    execvp(args[0], args.data());
    // _exit skips the exit handlers and buffered output inherited from the test process.
    _exit(127);
  }
  const int rc = pid > 0 ? 0 : -1;
  // With the parent's write end still open, a child that dies early would never show up as end of
  // file below.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    error = argv[0] + " could not start";
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check the deadline while the child stays silent.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  close(fds[0]);
  // The pid is returned even now, so the caller still has to stop the child.
  if (line.empty()) error = argv[0] + " did not report readiness";
  return pid;
}

// The processes this process started (the web engine's helpers among them).
std::set<pid_t> own_children() {
  std::set<pid_t> out;
  std::error_code ec;
  // The kernel lists children per thread, so every thread's list is read.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) out.insert(pid);
  }
  return out;
}

// Gives the children other than `keep` a moment to end by themselves, then ends and reaps them.
void reap_helpers(const std::set<pid_t>& keep) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    std::set<pid_t> left;
    for (pid_t pid : own_children()) {
      if (keep.count(pid) != 0) continue;
      int status = 0;
      // Zero means still running; a child that has ended is reaped by this same call and drops
      // out.
      if (waitpid(pid, &status, WNOHANG) == 0) left.insert(pid);
    }
    if (left.empty()) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      for (pid_t pid : left) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A session bus without service activation, so nothing is started behind the tests' back.
std::string write_bus_config(const std::string& dir) {
  std::string path = dir + "/bus.conf";
  std::ofstream out(path);
  out << "<busconfig><type>session</type><listen>unix:dir=" << dir << "</listen><auth>EXTERNAL</auth>"
      << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
      << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  // `out` is closed on return, so the file is complete before the bus daemon reads it.
  return path;
}

void stop(pid_t& pid) {
  // kill with 0 or -1 would signal a whole group or every process it may reach; the -1 set below
  // makes a second stop harmless.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace

XSession::XSession() {
  char templ[] = "/tmp/tuvo-gtk-test-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    error_ = "no scratch folder";
    return;
  }
  scratch_ = templ;
  for (const char* sub : {"runtime", "home", "data", "cache", "config"}) {
    mkdir((scratch_ + "/" + sub).c_str(), 0700);
  }
  setenv("XDG_RUNTIME_DIR", (scratch_ + "/runtime").c_str(), 1);
  setenv("HOME", (scratch_ + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch_ + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch_ + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (scratch_ + "/config").c_str(), 1);
  // These three keep GTK and GIO from the accessibility bus, the gvfs daemon and the user's stored
  // settings.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GIO_USE_VFS", "local", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // Otherwise GTK could pick a running Wayland session over the private X server.
  unsetenv("WAYLAND_DISPLAY");

  std::string number;
  for (const std::string& candidate : test::free_display_numbers()) {
    xvfb_ = spawn_with_report(
        {"Xvfb", ":" + candidate, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1920x1080x24"}, number,
        error_);
    if (!number.empty()) break;
    // Another server took this number first.
    stop(xvfb_);
  }
  if (number.empty()) return;
  // Drops the message left by a candidate that failed before this one succeeded.
  error_.clear();
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);

  const std::string bus_config = write_bus_config(scratch_ + "/runtime");
  // --nofork keeps the daemon a direct child, so `bus_` is the process to stop.
  bus_ =
      spawn_with_report({"dbus-daemon", "--config-file=" + bus_config, "--nofork", "--nopidfile", "--print-address=3"},
                        bus_address_, error_);
  if (bus_address_.empty()) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
}

XSession::~XSession() {
  // Helpers go first, while the bus and display they may still use are up; the two servers are
  // kept for stop().
  reap_helpers({xvfb_, bus_});
  stop(bus_);
  stop(xvfb_);
  if (!scratch_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
}

}  // namespace tuvo::testing
