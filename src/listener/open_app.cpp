#include "listener/open_app.h"

#include <thread>

#include "base/format.h"
#include "shell/log.h"

namespace tuvo::listener {

OpenPorts system_open_ports() {
  OpenPorts ports;
  ports.now = [] { return MonoClock::now(); };
  ports.executable = [] { return platform::running_executable(); };
  ports.spawn = [](const platform::ProcessOptions& options) { return platform::ChildProcess::spawn(options); };
  ports.wait_in_background = [](platform::ChildProcess child, std::function<void()> ended) {
    std::thread([child = std::move(child), ended = std::move(ended)]() mutable {
      wait_for_open_child(std::move(child));
      if (ended) ended();
    }).detach();
  };
  return ports;
}

std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& /*executable*/) {
  return std::nullopt;
}

platform::ProcessOptions open_command(const std::string& executable) {
  platform::ProcessOptions options;
  options.argv = {executable, "--summon"};
  // A session of its own is also a process group of its own.
  options.new_session = true;
  return options;
}

void open_app_from_listener(LastOpen& last_open, const OpenPorts& ports) {
  // Held for the whole opening: a second summon meanwhile waits, then sees the fresh time.
  std::lock_guard lock(last_open.mutex);
  const auto now = ports.now();
  if (last_open.at && std::chrono::duration_cast<std::chrono::seconds>(now - *last_open.at) < kReopenGuard) return;
  log::info(kRunLogTarget, "summon while Tuvo is closed; opening Tuvo");

  auto executable = ports.executable();
  if (!executable) {
    log::warn(kRunLogTarget, "{}", format("cannot find Tuvo: {}", executable.error()));
    if (ports.program_gone) ports.program_gone();
    return;
  }
  const KeyHandover::Ticket let_go = ports.let_go_of_keys ? ports.let_go_of_keys() : 0;
  auto take_back = [take_keys_back = ports.take_keys_back, let_go] {
    if (take_keys_back) take_keys_back(let_go);
  };
  auto child = ports.spawn(open_command(*executable));
  if (!child) {
    take_back();
    return log::warn(kRunLogTarget, "{}", format("cannot open Tuvo: {}", child.error()));
  }
  // An app that ended before the loop saw it run (it failed at start) gives the keys back.
  ports.wait_in_background(std::move(*child), std::move(take_back));
  last_open.at = ports.now();
}

void wait_for_open_child(platform::ChildProcess child) {
  child.close_stdin();
  const int code = child.wait();
  if (code != 0) log::warn("app_lib::listener", "opening Tuvo failed: exit status: {}", code);
}

}  // namespace tuvo::listener
