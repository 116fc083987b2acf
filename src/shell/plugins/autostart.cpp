#include "shell/plugins/autostart.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "shell/app.h"

namespace tuvo::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Escapes of a string value in a key file.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  if (!out.empty() && out.front() == ' ') out.insert(0, "\\s");
  return out;
}

Result<std::string> this_executable() {
  std::array<char, 4096> buffer{};
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return fail(format("cannot find the running program: {}", std::strerror(errno)));
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

Result<std::string> quote_exec_argument(std::string_view arg) {
  if (has_control_character(arg)) return fail("an Exec argument cannot hold control characters");
  std::string out;
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

Result<std::string> desktop_entry_text(const AutostartEntry& entry) {
  if (entry.program.empty() || entry.program.front() != '/') return fail("the program must be an absolute path");
  std::string exec;
  auto program = quote_exec_argument(entry.program);
  if (!program) return Err{program.error()};
  exec = *program;
  for (const auto& arg : entry.args) {
    auto quoted = quote_exec_argument(arg);
    if (!quoted) return Err{quoted.error()};
    exec += ' ';
    exec += *quoted;
  }
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + escape_string_value(entry.name) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + escape_string_value(entry.comment) + "\n";
  text += "Exec=" + escape_string_value(exec) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

AutostartPlugin::AutostartPlugin(std::vector<std::string> args, std::optional<fs::path> dir,
                                 std::optional<std::string> program)
    : args_(std::move(args)), dir_(std::move(dir)), program_(std::move(program)) {}

Status AutostartPlugin::setup(App& app) {
  identifier_ = app.config().identifier.empty() ? std::string(platform::kBundleIdentifier) : app.config().identifier;
  if (identifier_.find('/') != std::string::npos || identifier_ == "." || identifier_ == "..") {
    return fail(format("'{}' cannot name an autostart entry", identifier_));
  }
  product_name_ = app.config().product_name.empty() ? identifier_ : app.config().product_name;
  description_ = app.config().description;
  return {};
}

Result<fs::path> AutostartPlugin::entry_path() const {
  fs::path dir;
  if (dir_) {
    dir = *dir_;
  } else {
    auto found = platform::autostart_dir();
    if (!found) return Err{found.error()};
    dir = *found;
  }
  const std::string& id = identifier_.empty() ? std::string(platform::kBundleIdentifier) : identifier_;
  return dir / (id + ".desktop");
}

Status AutostartPlugin::enable() {
  auto path = entry_path();
  if (!path) return Err{path.error()};
  std::string program;
  if (program_) {
    program = *program_;
  } else {
    auto found = this_executable();
    if (!found) return Err{found.error()};
    program = *found;
  }
  auto text = desktop_entry_text({product_name_.empty() ? identifier_ : product_name_, description_, program, args_});
  if (!text) return Err{text.error()};
  // The autostart folder is shared with other programs: created 0700 only when missing.
  if (auto made = platform::create_private_dirs(path->parent_path(), 0700); !made) return made;
  return platform::write_file_atomically(*path, *text, 0600);
}

Status AutostartPlugin::disable() {
  auto path = entry_path();
  if (!path) return Err{path.error()};
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return fail(format("cannot remove {}: {}", path->string(), std::strerror(errno)));
  }
  return {};
}

Result<bool> AutostartPlugin::is_enabled() const {
  auto path = entry_path();
  if (!path) return Err{path.error()};
  std::error_code ec;
  return fs::is_regular_file(*path, ec);
}

bool AutostartPlugin::handle(App& /*app*/, std::string_view command, Invocation& call) {
  if (command == "enable" || command == "disable") {
    auto done = command == "enable" ? enable() : disable();
    if (!done) {
      call.responder.reject(done.error());
    } else {
      call.responder.resolve(nullptr);
    }
    return true;
  }
  if (command == "is_enabled") {
    auto enabled = is_enabled();
    if (!enabled) {
      call.responder.reject(enabled.error());
    } else {
      call.responder.resolve(*enabled);
    }
    return true;
  }
  return false;
}

}  // namespace tuvo::shell
