/*
 * Describes GDK's monitors in the framework's terms, converting each rectangle with that monitor's
 * own scale factor. A null display is an error in both queries.
 */
#include "shell/gtk/monitors.h"

#include "base/format.h"
#include "shell/gtk/window_geometry.h"

namespace tuvo::shell::gtk {
namespace {

Rect physical(const GdkRectangle& r, double scale) {
  return Rect{to_physical(r.x, scale), to_physical(r.y, scale), to_physical(r.width, scale),
              to_physical(r.height, scale)};
}

Monitor describe(GdkMonitor* monitor, int index) {
  const double scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  GdkRectangle work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  // The model can be null or empty; the monitor at index 1 is then called "monitor-1".
  std::string name = model != nullptr && *model != '\0' ? model : format("monitor-{}", index);
  return Monitor{std::move(name), physical(geometry, scale), physical(work_area, scale), scale};
}

}  // namespace

Result<std::vector<Monitor>> list_monitors(GdkDisplay* display) {
  if (display == nullptr) return fail("no display");
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    // A null monitor is skipped but still uses up its index, so a fallback name follows GDK's
    // numbering, not the position in `out`.
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(describe(monitor, i));
  }
  return out;
}

Result<std::optional<Monitor>> find_primary_monitor(GdkDisplay* display) {
  if (display == nullptr) return fail("no display");
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Having no primary monitor is a success with an empty optional, not an error.
  if (primary == nullptr) return std::optional<Monitor>();
  const int count = gdk_display_get_n_monitors(display);
  // The index matters only for the fallback name: finding it gives the primary monitor the same
  // name here as in `list_monitors`. Index 0 is used if the search finds no match.
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(display, i) == primary) return std::optional<Monitor>(describe(primary, i));
  }
  return std::optional<Monitor>(describe(primary, 0));
}

}  // namespace tuvo::shell::gtk
