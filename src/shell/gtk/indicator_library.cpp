/*
 * Fills a table of function pointers from the indicator library at run time, so the program need
 * not link against it. Opening the library and finding its functions can each fail, and either
 * error goes back to the caller.
 */
#include "shell/gtk/indicator_library.h"

#include "platform/shared_library.h"

namespace tuvo::shell::gtk {
namespace {

constexpr const char* kWhat = "the tray icon library";
constexpr const char* kLibrary = "libayatana-appindicator3.so.1";

Result<IndicatorLibrary> load() {
  auto library = platform::open_shared_library(kLibrary, kWhat);
  if (!library) return Err{library.error()};
  IndicatorLibrary api;
  platform::EntryBinder bind(*library, "app_indicator_", kWhat);
  bind("get_type", api.get_type);
  bind("get_menu", api.get_menu);
  bind("set_icon_theme_path", api.set_icon_theme_path);
  bind("set_icon_full", api.set_icon_full);
  bind("set_title", api.set_title);
  bind("set_menu", api.set_menu);
  bind("set_status", api.set_status);
  // Asked once after the last bind, so a partly filled table is never returned.
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  return api;
}

}  // namespace

Result<const IndicatorLibrary*> load_indicator() {
  return platform::load_once(load);
}

}  // namespace tuvo::shell::gtk
