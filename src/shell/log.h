#pragma once
// Log lines with a level and a target (the module that logs them), written to the sinks the
// log plugin sets up; standard output until then.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"

namespace tuvo::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Lines above this level are dropped.
void set_max_level(Level level);
Level max_level();
// Sinks receive every line that passes the level; returns an id for remove_sink.
int add_sink(Sink sink);
void remove_sink(int id);
// Drops the default standard-output sink (the log plugin installs its own).
void clear_sinks();

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tuvo::log
