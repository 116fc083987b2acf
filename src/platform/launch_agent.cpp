#include "platform/launch_agent.h"

#include <csignal>
#include <thread>

#include "base/format.h"
#include "platform/desktop_entry.h"
#include "platform/file_lock.h"
#include "platform/lock_owner.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tuvo::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{20};

class XdgLaunchAgent final : public LaunchAgentBackend {
 public:
  explicit XdgLaunchAgent(XdgLaunchAgentOptions options) : options_(std::move(options)) {}

  Result<std::string> program() override {
    if (options_.program) return *options_.program;
    return running_executable();
  }

  Result<fs::path> entry_path() override {
    auto dir = autostart_dir();
    if (!dir) return Err{dir.error()};
    return *dir / format("{}.desktop", kAgentLabel);
  }

  Result<std::string> entry_text(const std::string& program) override {
    auto text = desktop_entry_text({"Tuvo summon listener",
                                    "Opens Tuvo when its summon keys are used",
                                    program,
                                    {std::string(kListenerArgument)}});
    if (!text) return fail(format("the summon listener cannot be registered for {}: {}", program, text.error()));
    // Menus never list it: it is only for the session's start.
    return *text + "NoDisplay=true\n";
  }

  bool is_loaded() override {
    auto lock = lock_path();
    return lock && is_lock_held(*lock);
  }

  bool runs_removed_program() override {
    auto lock = lock_path();
    if (!lock || !is_lock_held(*lock)) return false;
    // Only a verified listener counts; one that cannot be checked is left as it is.
    auto removed = lock_holder_program_removed(*lock, kListenerArgument);
    return removed && *removed;
  }

  // The session reads the autostart folder at each login; there is nothing to hand over now.
  Status load(const fs::path& /*entry*/) override { return {}; }

  Status unload() override {
    auto lock = lock_path();
    if (!lock || !is_lock_held(*lock)) return {};
    if (auto sent = signal_lock_holder(*lock, kListenerArgument, SIGTERM); !sent) {
      return fail(format("the summon listener was not stopped: {}", sent.error()));
    }
    if (!wait_until([&] { return !is_lock_held(*lock); })) return fail("the summon listener did not stop");
    return {};
  }

  Status start(bool wait) override {
    auto lock = lock_path();
    if (!lock) return Err{lock.error()};
    if (is_lock_held(*lock)) return {};
    auto found = program();
    if (!found) return fail(format("cannot find Tuvo: {}", found.error()));
    ProcessOptions process;
    process.argv = {*found, std::string(kListenerArgument)};
    // Nothing of the starter stays with it: no terminal, no working folder, no descriptors.
    process.working_dir.emplace("/");
    process.new_session = true;
    auto child = ChildProcess::spawn(process);
    if (!child) return fail(format("cannot start the summon listener: {}", child.error()));
    Status outcome;
    if (wait) {
      std::optional<int> ended;
      (void)wait_until([&] {
        if (is_lock_held(*lock)) return true;
        ended = child->try_wait();
        return ended.has_value();
      });
      // One that lost the race to another listener ends at once, and that is fine; one still
      // starting when the wait is over (a busy machine) is left to finish.
      if (ended && !is_lock_held(*lock)) {
        outcome = fail(format("the summon listener ended at start (exit status {})", *ended));
      }
    }
    reap_in_background(std::move(*child));
    return outcome;
  }

 private:
  static Result<fs::path> lock_path() {
    auto dir = resolve_app_data_dir();
    if (!dir) return Err{dir.error()};
    return *dir / kListenerLockFile;
  }

  template <class Done>
  bool wait_until(Done done) const {
    const auto deadline = Clock::now() + options_.settle_timeout;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPollInterval);
    }
    return true;
  }

  XdgLaunchAgentOptions options_;
};

}  // namespace

std::unique_ptr<LaunchAgentBackend> make_xdg_launch_agent(XdgLaunchAgentOptions options) {
  return std::make_unique<XdgLaunchAgent>(std::move(options));
}

}  // namespace tuvo::platform
