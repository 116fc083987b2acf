#pragma once
// The tray's indicator type: the library's own, but with an icon of our making for desktops that
// have an XEmbed system tray and no StatusNotifier host.

#include <glib-object.h>

#include "shell/gtk/indicator_library.h"

namespace tuvo::shell::gtk {

// The indicator type to create the tray's indicator with (registered on the first call).
GType tray_indicator_type(const IndicatorLibrary& library);

}  // namespace tuvo::shell::gtk
