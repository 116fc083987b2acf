#include "platform/opener.h"

#include <optional>

#include "base/format.h"
#include "platform/process.h"

namespace tuvo::platform {
namespace {

// Found once: later changes of PATH do not change which program opens things.
const std::optional<std::string>& xdg_open_path() {
  static const std::optional<std::string> path = find_program("xdg-open");
  return path;
}

Result<ChildProcess> start_opener(std::string target) {
  if (target.empty()) return fail("nothing to open");
  const auto& program = xdg_open_path();
  if (!program) return fail("xdg-open is not installed");
  ProcessOptions options;
  // "--" is not understood by xdg-open; a target starting with "-" is made a path instead.
  if (target.front() == '-') target = "./" + target;
  options.argv = {*program, target};
  options.new_session = true;
  return ChildProcess::spawn(options);
}

}  // namespace

Status open_with_default_app(std::string target) {
  auto spawned = start_opener(std::move(target));
  if (!spawned) return Err{spawned.error()};
  // xdg-open hands over to the real application and ends soon.
  reap_in_background(std::move(*spawned));
  return {};
}

Result<int> open_with_default_app_and_wait(std::string target, std::chrono::milliseconds handover) {
  auto spawned = start_opener(std::move(target));
  if (!spawned) return Err{spawned.error()};
  if (auto code = spawned->wait_for(handover)) return *code;
  reap_in_background(std::move(*spawned));
  return 0;
}

}  // namespace tuvo::platform
