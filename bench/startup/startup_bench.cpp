// Start-up of the two windows on the GTK backend: time from building the app to both pages
// reporting ready, and the proportional memory of the whole process tree once they are.
// Each measurement runs in a fresh process (GTK starts once per process).
//
//   startup_bench [runs]     (default 7)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "shell_gtk/gtk_harness.h"
#include "shell_gtk/x_session.h"

namespace {

using tuvo::testing::GtkHarness;
using tuvo::testing::PageReport;

// Pss of one process in KiB (0 when it cannot be read).
long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

void descendants(pid_t pid, std::set<pid_t>& out) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      if (out.insert(child).second) descendants(child, out);
    }
  }
}

// One measurement in this process: prints "ms kib".
int measure_once() {
  tuvo::testing::XSession session;
  if (!session.ok()) {
    std::fprintf(stderr, "no X session: %s\n", session.error().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  long kib = 0;
  double ms = 0;
  {
    GtkHarness harness;
    if (!harness.ok()) {
      std::fprintf(stderr, "%s\n", harness.error().c_str());
      return 1;
    }
    if (!harness.app().create_window(tuvo::testing::window_options("mascot", 184, 184, true)) ||
        !harness.app().create_window(tuvo::testing::window_options("chat", 420, 560, false))) {
      return 1;
    }
    for (const char* label : {"mascot", "chat"}) {
      auto ready =
          harness.take([&](const PageReport& r) { return r.label == label && r.value.value("kind", "") == "ready"; });
      if (!ready) return 1;
    }
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    tuvo::testing::pump_for(std::chrono::milliseconds(500));
    // The app and the engine's helpers; the X server and the session bus do not count.
    std::set<pid_t> tree;
    descendants(getpid(), tree);
    kib = pss_kib(getpid());
    for (pid_t pid : tree) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("WebKit", 0) == 0) kib += pss_kib(pid);
    }
  }
  std::printf("%.1f %ld\n", ms, kib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--once") return measure_once();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<double> times;
  std::vector<long> memory;
  for (int i = 0; i < runs; ++i) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execl("/proc/self/exe", argv[0], "--once", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    double ms = 0;
    long kib = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(out.c_str(), "%lf %ld", &ms, &kib) != 2) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      continue;
    }
    times.push_back(ms);
    memory.push_back(kib);
  }
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  std::sort(memory.begin(), memory.end());
  std::printf("runs: %zu (test page, two windows, second view sharing the first's web process)\n", times.size());
  std::printf("start to both pages ready: median %.0f ms (min %.0f, max %.0f)\n", times[times.size() / 2],
              times.front(), times.back());
  std::printf("proportional memory of app + engine processes: median %.0f MiB\n",
              static_cast<double>(memory[memory.size() / 2]) / 1024.0);
  return 0;
}
