/*
 * Finds the monitor a window is on by measuring, in 64-bit arithmetic, how much of each monitor
 * the window covers.
 */
#include "shell/gtk/window_geometry.h"

#include <algorithm>

namespace tuvo::shell::gtk {

int64_t overlap_area(const Rect& a, const Rect& b) {
  const int64_t left = std::max<int64_t>(a.x, b.x);
  const int64_t top = std::max<int64_t>(a.y, b.y);
  // Widened before adding, so that position plus width cannot overflow the coordinates' own type.
  const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return 0;
  return (right - left) * (bottom - top);
}

std::optional<size_t> monitor_holding(const Rect& window, const std::vector<Monitor>& monitors) {
  std::optional<size_t> best;
  int64_t best_area = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const int64_t area = overlap_area(window, monitors[i].bounds);
    // Strictly greater: on a tie the earlier monitor wins, and one without overlap never does.
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  return best;
}

}  // namespace tuvo::shell::gtk
