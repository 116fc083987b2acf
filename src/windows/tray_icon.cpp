/*
 * Draws the tray icon by geometry, without an image file. tray_icon_rgba walks the grid row by row
 * from the top, and pixel_at measures how far each point lies from a few shapes to choose outline,
 * fill or clear. Edges are not smoothed: a pixel has exactly one of the three colours.
 */
#include "windows/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace tuvo::windows {
namespace {

struct Rgba {
  unsigned char r, g, b, a;
};

constexpr Rgba kOutline{0xF0, 0x4E, 0x23, 0xFF};
constexpr Rgba kFill{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Rgba kClear{0, 0, 0, 0};

// Signed distance from (x, y) to an axis-aligned rounded rectangle.
double rounded_rect_distance(double x, double y, double cx, double cy, double half_w, double half_h, double radius) {
  // Symmetry folds the point into one quadrant, measured from the rectangle left after taking the
  // radius off each side. The result is negative inside and zero on the edge: at the palm's centre
  // both values are 12 - 22 = -10, giving 0 - 10 - 12 = -22.
  const double qx = std::abs(x - cx) - (half_w - radius);
  const double qy = std::abs(y - cy) - (half_h - radius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  const double inside = std::min(std::max(qx, qy), 0.0);
  return outside + inside - radius;
}

Rgba pixel_at(double x, double y) {
  // A raised finger and thumb ring above a rounded palm, with two eyes and a smile.
  const double palm = rounded_rect_distance(x, y, 26.5, 46, 22, 22, 12);
  const double finger = rounded_rect_distance(x, y, 36, 16, 6, 14, 6);
  const double ring = std::abs(std::hypot(x - 16, y - 22) - 8);
  // The smaller distance merges both shapes into one, so no outline is drawn where they overlap.
  const double body = std::min(palm, finger);
  const bool eye = std::hypot(x - 19, y - 42) < 2.6 || std::hypot(x - 33, y - 42) < 2.6;
  const double smile_r = std::hypot(x - 26, y - 46);
  const bool smile = y > 49 && std::abs(smile_r - 8) < 1.4;
  // Tested before the body, so the ring stays visible where it crosses the palm, whose top edge is
  // at y = 24.
  if (ring < 2.2 && y < 32) return kOutline;
  // Distances from -2.5 up to 0.5 are left for the outline, a band 3 pixels wide along the edge.
  if (body < -2.5) return (eye || smile) ? kOutline : kFill;
  if (body < 0.5) return kOutline;
  return kClear;
}

}  // namespace

std::vector<unsigned char> tray_icon_rgba() {
  std::vector<unsigned char> pixels;
  pixels.reserve(static_cast<size_t>(kTrayIconWidth) * kTrayIconHeight * 4);
  for (int y = 0; y < kTrayIconHeight; ++y) {
    for (int x = 0; x < kTrayIconWidth; ++x) {
      // Samples the middle of the pixel rather than its corner.
      const Rgba p = pixel_at(x + 0.5, y + 0.5);
      pixels.insert(pixels.end(), {p.r, p.g, p.b, p.a});
    }
  }
  return pixels;
}

}  // namespace tuvo::windows
