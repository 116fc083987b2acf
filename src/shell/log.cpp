/*
 * Filters log lines by level and hands those that pass to the registered sinks, and to standard
 * output until clear_sinks is called. The level is a lone atomic, so a dropped line takes no lock;
 * the sinks sit in one registry behind a mutex.
 */
#include "shell/log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

namespace tuvo::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<int, Sink> sinks;
  // Ids only grow, so the id of a removed sink does not come to mean a later one.
  int next_id = 1;
  bool default_sink = true;
};

Registry& registry() {
  static Registry r;  // the process's one logger
  return r;
}

std::atomic<int> g_max_level{static_cast<int>(Level::Info)};

void write_stdout(Level level, std::string_view target, std::string_view message) {
  std::string line = fmt::format("[{}][{}] {}\n", level_name(level), target, message);
  // One write per line keeps lines whole when threads log at once.
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

void set_max_level(Level level) {
  g_max_level.store(static_cast<int>(level));
}
Level max_level() {
  return static_cast<Level>(g_max_level.load());
}

int add_sink(Sink sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  int id = r.next_id++;
  r.sinks.emplace(id, std::move(sink));
  return id;
}

void remove_sink(int id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.erase(id);
}

// Sinks added earlier go too, so call this before adding new ones. Nothing here turns standard
// output back on.
void clear_sinks() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.clear();
  r.default_sink = false;
}

void write(Level level, std::string_view target, std::string_view message) {
  // Graver levels have lower numbers: with the limit at Info (3), Warn (2) passes and Debug (4) is
  // dropped.
  if (static_cast<int>(level) > g_max_level.load()) return;
  auto& r = registry();
  // Held while the sinks run: they get one line at a time, and a sink must not log, add or remove
  // sinks itself, as this mutex is not recursive.
  std::lock_guard lock(r.mutex);
  if (r.default_sink) write_stdout(level, target, message);
  for (auto& [id, sink] : r.sinks) sink(level, target, message);
}

}  // namespace tuvo::log
