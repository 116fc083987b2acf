/*
 * Turns the alpha channel of an image into rectangles covering its kept pixels. shape_rects checks
 * the buffer, then goes down the rows comparing each row's runs with the open ones: equal runs
 * grow taller, and a change closes them into rectangles and opens the new ones.
 */
#include "shell/gtk/shape_mask.h"

#include <cstring>
#include <utility>

namespace tuvo::shell::gtk {
namespace {

using Run = std::pair<int, int>;  // [begin, end) of a row

// Runs come out left to right and never touch, so two rows keep the same pixels exactly when their
// lists are equal.
std::vector<Run> row_runs(const uint8_t* row, int width, uint8_t threshold) {
  std::vector<Run> runs;
  int begin = -1;
  for (int x = 0; x < width; ++x) {
    uint32_t pixel = 0;
    std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, sizeof pixel);
    const bool kept = (pixel >> 24) >= threshold;
    if (kept && begin < 0) begin = x;
    if (!kept && begin >= 0) {
      runs.emplace_back(begin, x);
      begin = -1;
    }
  }
  if (begin >= 0) runs.emplace_back(begin, width);
  return runs;
}

bool fits(const AlphaImage& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  if (image.stride < image.width * 4) return false;
  // The last row needs no padding: 10 pixels wide, 3 rows, stride 64 needs 64 * 2 + 40 = 168
  // bytes.
  const auto needed =
      static_cast<size_t>(image.stride) * static_cast<size_t>(image.height - 1) + static_cast<size_t>(image.width) * 4;
  return image.bytes.size() >= needed;
}

int floor_div(int value, int divisor) {
  return value / divisor;  // values are never negative here
}

int ceil_div(int value, int divisor) {
  return (value + divisor - 1) / divisor;
}

}  // namespace

std::vector<Rect> shape_rects(const AlphaImage& image, uint8_t threshold, int scale) {
  std::vector<Rect> rects;
  if (!fits(image) || scale < 1) return rects;
  std::vector<Run> open;  // the runs of the rows above, still growing
  int open_since = 0;     // the first row of the open runs
  auto close = [&](int end_row) {
    for (const auto& [begin, end] : open) {
      const int top = floor_div(open_since, scale);
      const int left = floor_div(begin, scale);
      // Rounds outwards: at scale 2, pixels [3, 7) become left 1 and width 4 - 1 = 3.
      rects.push_back({left, top, ceil_div(end, scale) - left, ceil_div(end_row, scale) - top});
    }
  };
  for (int y = 0; y < image.height; ++y) {
    auto runs = row_runs(image.bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(image.stride), image.width,
                         threshold);
    if (runs == open) continue;
    close(y);
    open = std::move(runs);
    open_since = y;
  }
  // Runs that reach the bottom edge have no later row to close them.
  close(image.height);
  return rects;
}

}  // namespace tuvo::shell::gtk
