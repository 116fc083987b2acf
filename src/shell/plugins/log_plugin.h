#pragma once
// The log plugin: sends log lines "[time][LEVEL][target] message" to standard output and/or to
// a size-limited file in the app's log folder, replacing the default output once the app is built.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log.h"
#include "shell/plugin.h"

namespace tuvo::shell {

struct LogTarget {
  enum class Kind { Stdout, File } kind = Kind::Stdout;
  std::string file_name;                     // File: the name without ".log"
  std::optional<std::filesystem::path> dir;  // File: by default the app's log folder

  static LogTarget standard_output() { return {}; }
  static LogTarget log_file(std::string name, std::optional<std::filesystem::path> dir = std::nullopt) {
    return {Kind::File, std::move(name), std::move(dir)};
  }
};

inline constexpr size_t kDefaultLogFileLimit = 40'000;

// One line as written, with its line feed.
std::string format_log_line(std::chrono::system_clock::time_point time, log::Level level, std::string_view target,
                            std::string_view message);

class LogPlugin final : public Plugin {
 public:
  LogPlugin(log::Level level, std::vector<LogTarget> targets, size_t max_file_bytes = kDefaultLogFileLimit);
  ~LogPlugin() override;

  [[nodiscard]] std::string_view name() const override { return "log"; }
  // Installs the sinks. A log file that cannot be opened is reported on standard error and
  // skipped: logging never stops the app.
  Status setup(App& app) override;

  // Where a file target writes (after setup); the previous file is this path with ".1" added.
  [[nodiscard]] std::vector<std::filesystem::path> file_paths() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tuvo::shell
