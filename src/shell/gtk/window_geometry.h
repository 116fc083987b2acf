#pragma once
// Geometry rules of the GTK windows, free of GTK: physical pixels from logical ones and the
// monitor a window is on.

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "shell/geometry.h"

namespace tuvo::shell::gtk {

inline int32_t to_physical(double logical, double scale) {
  return static_cast<int32_t>(std::lround(logical * scale));
}
inline int32_t to_logical(int32_t physical, double scale) {
  return static_cast<int32_t>(std::lround(static_cast<double>(physical) / scale));
}

// The area two rectangles share (0 when they do not overlap).
int64_t overlap_area(const Rect& a, const Rect& b);

// The index of the monitor holding most of `window`, nothing when it touches none.
std::optional<size_t> monitor_holding(const Rect& window, const std::vector<Monitor>& monitors);

}  // namespace tuvo::shell::gtk
