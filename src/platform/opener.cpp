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

}  // namespace

Status open_with_default_app(std::string target) {
  if (target.empty()) return fail("nothing to open");
  const auto& program = xdg_open_path();
  if (!program) return fail("xdg-open is not installed");
  ProcessOptions options;
  // "--" is not understood by xdg-open; a target starting with "-" is made a path instead.
  if (target.front() == '-') target = "./" + target;
  options.argv = {*program, target};
  // xdg-open hands over to the real application and ends soon.
  auto started = start_in_background(std::move(options));
  if (!started) return Err{started.error()};
  return {};
}

}  // namespace tuvo::platform
