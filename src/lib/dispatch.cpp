/*
 * Finds a page command in the table and runs it in place or as a task.
 */
#include "lib/dispatch.h"

#include <memory>

#include "lib/command_table.h"

namespace tuvo::commands {
namespace {

// Both limits follow the table: a name outside 8 to 25 characters is never looked up.
constexpr size_t kShortestName = 8;
constexpr size_t kLongestName = 25;

}  // namespace

bool dispatch_command(shell::App& app, shell::Invocation& call) {
  const std::string_view name = call.command;
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  for (const auto& spec : command_table()) {
    if (spec.name != name) continue;
    if (spec.body == nullptr) return false;
    if (spec.run == Run::Quick) {
      spec.body(app, call);
      return true;
    }
    // The task outlives this call, so it takes the invocation along; `name` views the moved-from
    // command and must not be read afterwards.
    auto moved = std::make_shared<shell::Invocation>(std::move(call));
    app.spawn([&app, body = spec.body, moved] { body(app, *moved); });
    return true;
  }
  return false;
}

void quit_app(shell::App& app, shell::Invocation& call) {
  app.exit(0);
  call.responder.resolve(nullptr);
}

}  // namespace tuvo::commands
