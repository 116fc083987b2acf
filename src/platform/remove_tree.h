#pragma once
// Removing a folder with everything inside it, safely against links: the walk goes from one
// open folder to the next without ever following a symbolic link, so a link inside the tree
// is removed itself and never what it points to. Folders of another file system mounted
// inside the tree are not entered.

#include <filesystem>

#include "base/result.h"

namespace tuvo::platform {

// Removes `path` (absolute) and its contents; when `path` itself is a link or a file, only it
// goes. Answers false when nothing was there. On a failure the rest is still removed as far as
// possible and the first failure is answered.
Result<bool> remove_tree(const std::filesystem::path& path);

}  // namespace tuvo::platform
