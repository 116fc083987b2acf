#pragma once
// The per-user service that runs the summon listener: what registering, loading, stopping and
// starting it mean on this system. Here the registration is an XDG autostart entry (the
// desktop session starts it at every login), "loaded" means that a listener holds its lock,
// and starting runs this executable in the background.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tuvo::platform {

inline constexpr std::string_view kAgentLabel = "com.quessasoftware.tuvo.summon-listener";
inline constexpr std::string_view kListenerArgument = "--summon-listener";
inline constexpr std::string_view kListenerLockFile = "summon-listener.lock";

class LaunchAgentBackend {
 public:
  virtual ~LaunchAgentBackend() = default;

  // The listener's program: this executable, unless told otherwise.
  virtual Result<std::string> program() = 0;
  // Where the registration lives, or why there is no such place ("HOME is not set").
  virtual Result<std::filesystem::path> entry_path() = 0;
  // The registration's bytes for a listener run from `program`.
  virtual Result<std::string> entry_text(const std::string& program) = 0;
  // Whether a listener runs now.
  virtual bool is_loaded() = 0;
  // Whether the running listener's program file has been replaced (a package upgrade) or
  // removed since it started: such a listener can no longer open the app.
  virtual bool runs_removed_program() = 0;
  // Hands the written registration to the service manager.
  virtual Status load(const std::filesystem::path& entry) = 0;
  // Stops the running listener.
  virtual Status unload() = 0;
  // Starts the listener unless one runs. With `wait`, watches it until it runs (a while at
  // most) and fails when it ended before.
  virtual Status start(bool wait) = 0;
};

struct XdgLaunchAgentOptions {
  // The listener's program; by default this executable.
  std::optional<std::string> program;
  // How long `unload` waits for the listener to end, and a watching `start` for it to run.
  std::chrono::milliseconds settle_timeout{5000};
};

std::unique_ptr<LaunchAgentBackend> make_xdg_launch_agent(XdgLaunchAgentOptions options = {});

}  // namespace tuvo::platform
