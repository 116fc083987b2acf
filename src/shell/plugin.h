#pragma once
// A framework plugin: set up when the app is built, may answer the page's built-in commands
// "plugin:<name>|<command>", and is told when the app exits.

#include <string_view>

#include "base/result.h"
#include "shell/invocation.h"

namespace tuvo::shell {

class App;

class Plugin {
 public:
  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  virtual ~Plugin() = default;

  // The name in "plugin:<name>|...".
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Runs while the app is built, in the order the plugins were added; a failure stops the build.
  virtual Status setup(App& /*app*/) { return {}; }
  // A built-in command for this plugin that the capability allowed; `command` is the part after
  // the "|". Returns false for commands it does not know.
  virtual bool handle(App& /*app*/, std::string_view /*command*/, Invocation& /*call*/) { return false; }
  // Runs as soon as the main loop has stopped, before the exit's run event is handled: for what
  // must not wait behind that handler's slow steps (a session end follows its SIGTERM with
  // SIGKILL a few seconds later).
  virtual void on_loop_stopped(App& /*app*/) {}
  // Runs after the main loop stopped and the exit's run event was handled, before the process
  // ends.
  virtual void on_exit(App& /*app*/) {}
};

}  // namespace tuvo::shell
