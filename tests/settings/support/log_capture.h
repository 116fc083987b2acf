/*
 * Registers a sink with the logger for the object's lifetime and copies what arrives into a list
 * that tests query afterwards. The sink and the queries take the same mutex, so lines may be
 * logged on one thread while another counts them.
 */
#pragma once
// Collects the log lines written while it lives.

#include <mutex>
#include <string>
#include <vector>

#include "shell/log.h"

namespace tuvo::test {

class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() {
    id_ = log::add_sink([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      // The views are copied into strings because the list outlives the call that passed them.
      lines_.push_back({level, std::string(target), std::string(message)});
    });
  }
  // The sink holds `this`, and the destructor removes it by id, so a copy would remove the same
  // sink twice.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { log::remove_sink(id_); }

  // How many lines of that level carry exactly this message.
  int count(log::Level level, const std::string& message) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& line : lines_) n += (line.level == level && line.message == message) ? 1 : 0;
    return n;
  }
  bool has_target(const std::string& message, const std::string& target) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.message == message && line.target == target) return true;
    }
    return false;
  }
  int warnings() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& line : lines_) n += line.level == log::Level::Warn ? 1 : 0;
    return n;
  }

 private:
  int id_ = 0;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace tuvo::test
