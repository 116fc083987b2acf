/*
 * Builds the entry in two layers: each argument is first quoted by the Exec rules, then the joined
 * command line is escaped once more as a key file string. A reader undoes them in reverse, so
 * their order must stay. The first argument that cannot be represented fails the whole entry.
 */
#include "platform/desktop_entry.h"

#include "base/text.h"

namespace tuvo::platform {
namespace {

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

}  // namespace

Result<std::string> quote_exec_argument(std::string_view arg) {
  if (has_control_character(arg)) return fail("an Exec argument cannot hold control characters");
  // Desktop entries are UTF-8 text; other bytes would not survive the desktop's reading.
  if (!text::is_valid_utf8(arg)) return fail("an Exec argument must be UTF-8 text");
  std::string out;
  // An empty argument needs the quotes too; without them it would vanish between two spaces.
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : arg) {
    // A single percent sign would start a field code in an Exec line, so "50%" becomes "50%%",
    // quoted or not.
    if (c == '%') {
      out += "%%";
      continue;
    }
    // These four stay special inside double quotes; the other reserved characters need only the
    // quotes.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

Result<std::string> desktop_entry_text(const DesktopEntry& entry) {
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
  // The desktop skips an entry whose program is gone (the package was removed).
  text += "TryExec=" + escape_string_value(entry.program) + "\n";
  // A dollar sign in an argument is `\$` after quoting and `\\$` in the file. TryExec above holds
  // a plain path, not a command line, so it gets the string escapes alone, without quotes or
  // doubled percent signs.
  text += "Exec=" + escape_string_value(exec) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

}  // namespace tuvo::platform
