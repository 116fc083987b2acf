#pragma once
// The tray's indicator library, opened when the tray is made and kept out of the program's global
// symbol scope: it brings four libraries of its own (the menu exporter and its widgets), and every
// library in that scope lengthens each symbol lookup the engine and the graphics drivers make
// while the app starts.

#include <libayatana-appindicator/app-indicator.h>

#include "base/result.h"

namespace tuvo::shell::gtk {

// The entry points of the indicator library the tray takes, each as the library declares it.
struct IndicatorLibrary {
  decltype(&::app_indicator_get_type) get_type = nullptr;
  decltype(&::app_indicator_get_menu) get_menu = nullptr;
  decltype(&::app_indicator_set_icon_theme_path) set_icon_theme_path = nullptr;
  decltype(&::app_indicator_set_icon_full) set_icon_full = nullptr;
  decltype(&::app_indicator_set_title) set_title = nullptr;
  decltype(&::app_indicator_set_menu) set_menu = nullptr;
  decltype(&::app_indicator_set_status) set_status = nullptr;
};

// Opens the library once per process and keeps it: its types stay registered for the life of
// the process. Thread-safe; every call answers what the first one found.
Result<const IndicatorLibrary*> load_indicator();

}  // namespace tuvo::shell::gtk
