#pragma once
// A launch agent that records what is asked of it, named as the service manager's
// subcommands: "print" (is it loaded), "bootstrap" (load), "bootout" (unload), "kickstart"
// (start). Its entry lives in a folder the test gives.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/launch_agent.h"

namespace tuvo::test {

class RecordingLaunchAgent final : public platform::LaunchAgentBackend {
 public:
  explicit RecordingLaunchAgent(std::filesystem::path entry_dir, std::string program = "/usr/bin/tuvo")
      : entry_dir_(std::move(entry_dir)), program_(std::move(program)) {}

  // Whether a listener runs; "bootstrap" and "kickstart" start one, "bootout" ends it.
  bool loaded = false;
  // Whether the running listener's program file has gone since it started.
  bool program_removed = false;
  // Subcommands that fail, with their error text.
  std::map<std::string, std::string> failures;

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  [[nodiscard]] std::filesystem::path entry() const {
    return entry_dir_ / "com.quessasoftware.tuvo.summon-listener.desktop";
  }

  Result<std::string> program() override { return program_; }
  Result<std::filesystem::path> entry_path() override { return entry(); }
  Result<std::string> entry_text(const std::string& program) override {
    return "[Desktop Entry]\nExec=" + program + " --summon-listener\n";
  }
  bool is_loaded() override { return record("print").ok() && loaded; }
  bool runs_removed_program() override { return loaded && program_removed; }
  Status load(const std::filesystem::path& /*entry*/) override { return act("bootstrap", true); }
  Status unload() override {
    auto done = act("bootout", false);
    if (done) program_removed = false;
    return done;
  }
  Status start(bool /*wait*/) override { return act("kickstart", true); }

 private:
  Status record(const std::string& name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    if (auto it = failures.find(name); it != failures.end()) return fail(it->second);
    return {};
  }
  Status act(const std::string& name, bool loads) {
    auto done = record(name);
    if (done) loaded = loads;
    return done;
  }

  std::filesystem::path entry_dir_;
  std::string program_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tuvo::test
