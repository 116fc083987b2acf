#pragma once
// What the benchmarks share: rounds in fresh child processes that report their figures on a
// pipe of their own (descriptor 3, so log lines on standard output never mix in), and the spread
// of the ratios taken pair by pair.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tuvo::bench {

// Named figures of one measurement ("start_ms" -> 512.0).
using Figures = std::map<std::string, double>;

// The descriptor a child started by run_child writes its figures to.
inline constexpr int kFiguresFd = 3;

// Writes figures as "name value" lines to descriptor 3 (for the parent's run_child or
// ServingChild).
void report_figures(const Figures& figures);

// Runs `argv` (argv[0] an absolute path or a name on PATH) in a child process, its standard
// output and error discarded, and reads the figures it reported. Nothing when it failed.
std::optional<Figures> run_child(const std::vector<std::string>& argv);

// A child that reports its figures, closes descriptor 3 and goes on running (a server), until
// this object ends it.
class ServingChild {
 public:
  // Nothing when it could not start or reported nothing.
  static std::optional<ServingChild> start(const std::vector<std::string>& argv);
  ServingChild(ServingChild&& other) noexcept : pid_(other.pid_), figures_(std::move(other.figures_)) {
    other.pid_ = -1;
  }
  ServingChild(const ServingChild&) = delete;
  ServingChild& operator=(const ServingChild&) = delete;
  ServingChild& operator=(ServingChild&&) = delete;
  ~ServingChild();
  [[nodiscard]] const Figures& figures() const { return figures_; }

 private:
  ServingChild(int pid, Figures figures) : pid_(pid), figures_(std::move(figures)) {}
  int pid_ = -1;
  Figures figures_;
};

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};
// Min, median and max; all zero for no values.
Spread spread_of(std::vector<double> values);
// "min / median / max" with `decimals` places.
std::string format_spread(const Spread& spread, int decimals = 2);

// Quantile (0..1) of the values, by nearest rank; 0 for no values.
double quantile(std::vector<double> values, double q);

// The path of this executable, for starting it again in a child mode.
std::string self_path();

}  // namespace tuvo::bench
