#include "listener/agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "shell/log.h"

namespace tuvo::listener {
namespace {

// An entry is a few lines; a larger file is not ours and counts as different.
constexpr size_t kMaxEntryBytes = size_t{64} * 1024;

// A listener whose program file was replaced or removed cannot open the app any more (the path
// it would start names nothing it can run): it makes way for one of the program now installed.
Status stop_outdated_listener(platform::LaunchAgentBackend& agent) {
  log::info(kAgentLogTarget, "the summon listener runs a program that was replaced; starting it anew");
  return agent.unload();
}

}  // namespace

std::shared_ptr<platform::LaunchAgentBackend> launch_agent(const shell::App& app) {
  if (auto state = app.state<LaunchAgent>(); state && state->backend) return state->backend;
  return platform::make_xdg_launch_agent();
}

Status register_launch_agent(platform::LaunchAgentBackend& agent) {
  auto program = agent.program();
  if (!program) return fail(format("cannot find Tuvo: {}", program.error()));
  auto path = agent.entry_path();
  if (!path) return Err{path.error()};
  auto text = agent.entry_text(*program);
  if (!text) return Err{text.error()};

  auto existing = platform::read_small_file(*path, kMaxEntryBytes);
  if (existing && *existing == *text) {
    if (!agent.is_loaded()) {
      if (auto loaded = agent.load(*path); !loaded) return loaded;
    } else if (agent.runs_removed_program()) {
      if (auto stopped = stop_outdated_listener(agent); !stopped) return stopped;
    }
  } else {
    // The autostart folder is shared with other programs: created private only when missing.
    if (auto made = platform::create_private_dirs(path->parent_path(), 0700); !made) return made;
    if (auto written = platform::write_file_atomically(*path, *text, 0600); !written) return written;
    // A listener of an older registration (another program path) makes way for the new one.
    (void)agent.unload();
    if (auto loaded = agent.load(*path); !loaded) return loaded;
  }
  if (auto started = agent.start(true); !started) return started;
  log::info(kAgentLogTarget, "summon listener registered");
  return {};
}

Status unregister_launch_agent(platform::LaunchAgentBackend& agent) {
  if (agent.is_loaded()) {
    // The registration stays when the listener could not be stopped.
    if (auto stopped = agent.unload(); !stopped) return stopped;
  }
  auto path = agent.entry_path();
  if (!path) return Err{path.error()};
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return fail(format("cannot remove {}: {}", path->string(), std::strerror(errno)));
  }
  log::info(kAgentLogTarget, "summon listener stopped and unregistered");
  return {};
}

void start_listener_after_exit(platform::LaunchAgentBackend& agent) {
  const bool running = agent.is_loaded();
  const bool outdated = running && agent.runs_removed_program();
  if (running && !outdated) return;
  auto path = agent.entry_path();
  if (!path) return log::warn(kAgentLogTarget, "summon listener could not be started: {}", path.error());
  struct stat st {};
  // Without a registration the user never set the listener up, or removed it.
  if (::stat(path->c_str(), &st) != 0) return;
  if (outdated) {
    if (auto stopped = stop_outdated_listener(agent); !stopped) {
      return log::warn(kAgentLogTarget, "summon listener could not be started: {}", stopped.error());
    }
  }
  if (auto started = agent.start(false); !started) {
    log::warn(kAgentLogTarget, "summon listener could not be started: {}", started.error());
  }
}

void summon_listener_ensure(shell::App& app, shell::Invocation& call) {
  auto agent = launch_agent(app);
  if (auto registered = register_launch_agent(*agent); !registered) return call.responder.reject(registered.error());
  call.responder.resolve(nullptr);
}

}  // namespace tuvo::listener
