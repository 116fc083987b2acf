#pragma once
// The shape of what a transparent page drew, for a window shown without a compositor: there
// its clear pixels would show black, so the window is cut down to the pixels the page covers.

#include <cstdint>
#include <span>
#include <vector>

#include "shell/geometry.h"

namespace tuvo::shell::gtk {

// An image in cairo's ARGB32 layout: one native-endian 32-bit word per pixel with the alpha in
// its top byte, `stride` bytes from one row to the next.
struct AlphaImage {
  std::span<const uint8_t> bytes;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// Pixels at least this opaque are kept. Fainter ones (shadows, the outer edge of smoothing)
// would show as dark smudges without a compositor.
inline constexpr uint8_t kShapeAlphaThreshold = 128;

// The kept pixels as rectangles: the runs of each row, with consecutive rows of the same runs
// merged into taller rectangles; in window units of `scale` image pixels each (a unit partly
// covered counts as covered). An image whose bytes do not fit its size keeps nothing.
std::vector<Rect> shape_rects(const AlphaImage& image, uint8_t threshold, int scale = 1);

}  // namespace tuvo::shell::gtk
