// Start-up of the window framework on the GTK backend against the floor (a bare WebKitGTK
// program with the same windows and bridge script): the time from starting GTK to both windows'
// test pages reporting ready, and the proportional memory of the process and its engine helpers
// once they are. Each measurement runs in a fresh process (GTK starts once per process) under
// its own X server; the framework and the floor take turns, and the ratios are taken pair by pair.
//
//   startup_bench [--rounds 7]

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

#include "common/pump.h"
#include "common/rounds.h"
#include "floor/floor_app.h"
#include "shell_gtk/gtk_harness.h"
#include "shell_gtk/test_page.h"
#include "shell_gtk/x_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tuvo::bench::Figures;
using tuvo::testing::GtkHarness;

// Reads the process's whole proportional set size, in KiB. Only the exact token counts, so
// Pss_Anon: and its siblings are passed over. A process that has ended or may not be read gives 0
// and so adds nothing to the sum.
long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    // Drops the rest of the line, so that the next token read is a key again. The address range
    // that heads the file is skipped the same way.
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// Adds the children of every thread, then theirs in turn, because the kernel lists a child under
// the thread that started it. The set keeps a pid from being walked twice, and a process already
// gone when its folder is opened makes an empty loop.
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

// This process and the engine's helpers; the X server and the session bus do not count.
double tree_pss_mib() {
  std::set<pid_t> tree;
  descendants(getpid(), tree);
  long kib = pss_kib(getpid());
  for (pid_t pid : tree) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    // A prefix has to do: the kernel cuts comm to 15 characters, so WebKitWebProcess reads as
    // WebKitWebProces.
    if (name.rfind("WebKit", 0) == 0) kib += pss_kib(pid);
  }
  return static_cast<double>(kib) / 1024.0;
}

// Milliseconds with their fraction, on the steady clock, so a change of the wall clock cannot bend
// them.
double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int measure_framework() {
  const auto start = Clock::now();
  GtkHarness harness;
  if (!harness.ok()) {
    std::fprintf(stderr, "%s\n", harness.error().c_str());
    return 1;
  }
  if (!harness.app().create_window(tuvo::testing::window_options("mascot", 184, 184, true)) ||
      !harness.app().create_window(tuvo::testing::window_options("chat", 420, 560, false))) {
    return 1;
  }
  // A set of labels, so a window that reports ready twice still counts once and the wait ends only
  // when two different windows have reported.
  auto both_ready = [&] {
    std::set<std::string> ready;
    for (const auto& r : harness.reports_now()) {
      if (r.value.value("kind", "") == "ready") ready.insert(r.label);
    }
    return ready.size() == 2;
  };
  if (!tuvo::bench::pump_until(both_ready, 20s)) return 1;
  // Taken before the pause below, so those 500 ms let the memory settle without counting as
  // start-up time. The floor is measured in the same order.
  const double ms = since(start);
  tuvo::bench::pump_for(500ms);
  tuvo::bench::report_figures({{"start_ms", ms}, {"pss_mib", tree_pss_mib()}});
  return 0;
}

int measure_floor() {
  const auto start = Clock::now();
  if (!tuvo::bench::start_floor_gtk()) return 1;
  tuvo::bench::FloorApp floor(tuvo::bench::embedded_page(tuvo::testing::test_page_assets()));
  // The test page's first report says it is ready.
  std::set<std::string> ready;
  // Counts any report, without looking at its kind, since the first one from each page is the one
  // that matters; later ones leave the set as it is.
  floor.on_call([&](const std::string& label, const std::string& command) {
    if (command == "report") ready.insert(label);
  });
  if (!tuvo::bench::pump_until([&] { return ready.size() == 2; }, 20s)) return 1;
  const double ms = since(start);
  tuvo::bench::pump_for(500ms);
  tuvo::bench::report_figures({{"start_ms", ms}, {"pss_mib", tree_pss_mib()}});
  return 0;
}

// The session is made before either program starts GTK and, as a local here, is torn down only
// after the measured program's objects are gone.
int measure_once(const std::string& program) {
  tuvo::testing::XSession session;
  if (!session.ok()) {
    std::fprintf(stderr, "no X session: %s\n", session.error().c_str());
    return 1;
  }
  return program == "framework" ? measure_framework() : measure_floor();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  // Flags are read in pairs with their values, so a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    // How the program calls itself: the child measures one program, reports its figures and ends
    // without reaching the rounds below.
    if (flag == "--once") return measure_once(argv[i + 1]);
    // Text that is not a number gives 0 from atoi and is raised to one round.
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string self = tuvo::bench::self_path();
  const std::vector<std::string> programs{"framework", "floor"};
  std::vector<double> ours_ms, floor_ms, ours_pss, floor_pss, ratio_ms, ratio_pss;
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, Figures> result;
    for (size_t k = 0; k < programs.size(); ++k) {
      // Swaps the order each round: round 0 runs framework then floor, round 1 starts at (0 + 1) %
      // 2 = 1, the floor. Neither always gets the place of the first.
      const auto& program = programs[(k + static_cast<size_t>(round)) % programs.size()];
      if (auto figures = tuvo::bench::run_child({self, "--once", program})) {
        result[program] = *figures;
      } else {
        std::fprintf(stderr, "round %d: %s failed\n", round + 1, program.c_str());
      }
    }
    // A round with one failed half is dropped whole, so the six lists stay the same length and
    // each ratio compares two runs of the same round.
    if (result.size() != programs.size()) continue;
    const auto& t = result["framework"];
    const auto& f = result["floor"];
    std::printf("round %d: start %.0f / %.0f ms, PSS %.0f / %.0f MiB (framework / floor)\n", round + 1,
                t.at("start_ms"), f.at("start_ms"), t.at("pss_mib"), f.at("pss_mib"));
    std::fflush(stdout);
    ours_ms.push_back(t.at("start_ms"));
    floor_ms.push_back(f.at("start_ms"));
    ours_pss.push_back(t.at("pss_mib"));
    floor_pss.push_back(f.at("pss_mib"));
    // Above 1 means the framework was slower: 600 ms against 500 ms gives 1.2.
    ratio_ms.push_back(t.at("start_ms") / f.at("start_ms"));
    ratio_pss.push_back(t.at("pss_mib") / f.at("pss_mib"));
  }
  // No round was complete, so there is no median to print.
  if (ratio_ms.empty()) return 1;
  using tuvo::bench::format_spread;
  using tuvo::bench::spread_of;
  std::printf(
      "\n%zu interleaved rounds (test page, two windows, the second view sharing the first's web process);\n"
      "medians, and framework/floor pair by pair (min / median / max)\n",
      ratio_ms.size());
  std::printf("start to both pages ready: %.0f ms / %.0f ms, ratio %s\n", spread_of(ours_ms).median,
              spread_of(floor_ms).median, format_spread(spread_of(ratio_ms)).c_str());
  std::printf("PSS of the process and the engine's helpers: %.0f MiB / %.0f MiB, ratio %s\n",
              spread_of(ours_pss).median, spread_of(floor_pss).median, format_spread(spread_of(ratio_pss)).c_str());
  return 0;
}
