#pragma once
// Desktop entry files (the freedesktop.org format): the text of an application entry such as
// the ones in the autostart folder, with its Exec line quoted so any program path and
// argument reads back unchanged, and the program named in TryExec, so that the desktop skips the
// entry once the program is gone.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tuvo::platform {

struct DesktopEntry {
  std::string name;
  std::string comment;
  std::string program;  // an absolute path
  std::vector<std::string> args;
};

// One argument of an Exec line, quoted when it holds a reserved character, with "%" doubled.
// Fails for texts that cannot stand in an Exec line (control characters such as a line feed,
// bytes that are not UTF-8).
Result<std::string> quote_exec_argument(std::string_view arg);
// The whole file, with the string escapes of the desktop entry format applied.
Result<std::string> desktop_entry_text(const DesktopEntry& entry);

}  // namespace tuvo::platform
