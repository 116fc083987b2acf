/*
 * Runs programs as child processes and collects the figures they write to a pipe, then condenses
 * series of values into spreads and quantiles. The child side formats its figures as text; the
 * parent side reads until the pipe closes and parses them back. run_child then waits for the child
 * to exit, while ServingChild keeps it running and ends it in its destructor. Both go through the
 * same start routine, so a child that neither closes descriptor 3 nor exits keeps its parent
 * waiting.
 */
#include "common/rounds.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tuvo::bench {

void report_figures(const Figures& figures) {
  std::string text;
  for (const auto& [name, value] : figures) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %.6f\n", name.c_str(), value);
    text += line;
  }
  const char* at = text.data();
  size_t left = text.size();
  // A pipe may accept only part of the text, so each pass moves on by the number of bytes taken.
  while (left > 0) {
    const ssize_t n = ::write(kFiguresFd, at, left);
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

namespace {

struct Started {
  pid_t pid = -1;
  Figures figures;
};

// Names and values are split at white space, so a name must not contain any. Reading stops at the
// first pair that does not parse, and a repeated name keeps its last value.
Figures parse_figures(const std::string& text) {
  Figures figures;
  std::istringstream lines(text);
  std::string name;
  double value = 0;
  while (lines >> name >> value) figures[name] = value;
  return figures;
}

// A signal can interrupt the wait, so it is repeated; otherwise the child could be left unreaped.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Starts the child and reads what it reports until it closes descriptor 3 (or ends).
std::optional<Started> start_child(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the new program, which is left with
  // descriptor 3 alone.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const bool verbose = std::getenv("TUVO_BENCH_VERBOSE") != nullptr;
  const pid_t pid = fork();
  if (pid == 0) {
    // A child never outlives an interrupted benchmark.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    if (!verbose) {
      dup2(null, 1);
      dup2(null, 2);
    }
    // If the write end already is descriptor 3, dup2 onto itself would leave close-on-exec set, so
    // the flag is cleared directly.
    if (fds[1] == kFiguresFd) {
      fcntl(kFiguresFd, F_SETFD, 0);
    } else {
      dup2(fds[1], kFiguresFd);  // the copy is inherited
    }
    execvp(args[0], args.data());
    // _exit leaves alone the stdio buffers copied from the parent, which exit would write out a
    // second time.
    _exit(127);
  }
  // While the parent holds a write end, the read loop below can never see the end of the pipe.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  return Started{pid, parse_figures(out)};
}

}  // namespace

std::optional<Figures> run_child(const std::vector<std::string>& argv) {
  auto started = start_child(argv);
  if (!started) return std::nullopt;
  const int status = reap(started->pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || started->figures.empty()) return std::nullopt;
  return std::move(started->figures);
}

std::optional<ServingChild> ServingChild::start(const std::vector<std::string>& argv) {
  auto started = start_child(argv);
  if (!started) return std::nullopt;
  ServingChild child(started->pid, std::move(started->figures));
  if (child.figures_.empty()) return std::nullopt;  // the destructor ends and reaps it
  return child;
}

ServingChild::~ServingChild() {
  // A moved-from object holds -1, and kill with -1 would signal every process this user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  reap(pid_);
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Ten values with q 0.99 give rank 10, index 9. A q of 0 gives rank 0, which the clamp raises to
  // 1, the smallest value.
  const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

std::string format_spread(const Spread& spread, int decimals) {
  char text[128];
  std::snprintf(text, sizeof text, "%.*f / %.*f / %.*f", decimals, spread.min, decimals, spread.median, decimals,
                spread.max);
  return text;
}

std::string self_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace tuvo::bench
