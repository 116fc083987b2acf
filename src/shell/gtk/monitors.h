#pragma once
// The display's monitors in physical pixels.

#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "base/result.h"
#include "shell/geometry.h"

namespace tuvo::shell::gtk {

Result<std::vector<Monitor>> list_monitors(GdkDisplay* display);
Result<std::optional<Monitor>> find_primary_monitor(GdkDisplay* display);

}  // namespace tuvo::shell::gtk
