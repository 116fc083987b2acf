#include "platform/opener.h"

#include <optional>
#include <thread>

#include "base/format.h"
#include "platform/process.h"

namespace tuvo::platform {
namespace {

// Found once: later changes of PATH do not change which program opens things.
const std::optional<std::string>& xdg_open_path() {
  static const std::optional<std::string> path = find_program("xdg-open");
  return path;
}

}  // namespace

Status open_with_default_app(std::string target) {
  if (target.empty()) return fail("nothing to open");
  const auto& program = xdg_open_path();
  if (!program) return fail("xdg-open is not installed");
  ProcessOptions options;
  // "--" is not understood by xdg-open; a target starting with "-" is made a path instead.
  if (target.front() == '-') target = "./" + target;
  options.argv = {*program, target};
  options.new_session = true;
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return Err{spawned.error()};
  // xdg-open hands over to the real application and ends soon; a thread of its own reaps it so
  // the caller never waits and no zombie stays.
  std::thread([child = std::move(*spawned)]() mutable { (void)child.wait(); }).detach();
  return {};
}

}  // namespace tuvo::platform
