#pragma once
// The one table of the page's commands: name, where the body runs, and the body.

#include <span>
#include <string_view>

#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::commands {

enum class Run {
  Quick,  // on the command thread, answered before the dispatcher returns
  Task,   // on the asynchronous runtime, answered when it ends
};

// A body decodes its arguments, does its work and answers through `call.responder`.
using CommandBody = void (*)(shell::App& app, shell::Invocation& call);

struct CommandSpec {
  std::string_view name;
  Run run;
  CommandBody body;  // nullptr while the body is not built: answered as unknown
};

// In dispatch order: by the length of the name, then as listed.
std::span<const CommandSpec> command_table();

}  // namespace tuvo::commands
