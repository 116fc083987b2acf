// The window shape taken from a page's pixels: which pixels count, and how rows become rectangles.

#include "shell/gtk/shape_mask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tuvo::shell::gtk {
namespace {

// Pixels from text: '#' opaque, '+' just opaque enough, '-' just too faint, '.' clear; every
// pixel carries colour too, which must not count. `pad` more words of opaque garbage end each row.
struct Picture {
  std::vector<uint8_t> bytes;
  AlphaImage image;
};

// The width comes from the first row, so the other rows must be at least as long. With `pad` 0 the
// stride is exactly four bytes per pixel.
Picture picture(const std::vector<std::string>& rows, int pad = 0) {
  Picture p;
  const int width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  const int stride = (width + pad) * 4;
  p.bytes.resize(static_cast<size_t>(stride) * rows.size());
  for (size_t y = 0; y < rows.size(); ++y) {
    for (int x = 0; x < width + pad; ++x) {
      uint32_t alpha = 255;
      if (x < width) {
        const char c = rows[y][static_cast<size_t>(x)];
        alpha = c == '#' ? 255 : c == '+' ? kShapeAlphaThreshold : c == '-' ? kShapeAlphaThreshold - 1 : 0;
      }
      // Alpha sits in the top byte of a native 32-bit word: '#' becomes 0xFF203040, and '.'
      // becomes 0x00203040, clear but still coloured.
      const uint32_t pixel = alpha << 24 | 0x203040;
      std::memcpy(p.bytes.data() + y * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4, &pixel, 4);
    }
  }
  // The image only views `bytes`. Returning the picture keeps that buffer, but a copied Picture
  // would still view the original's bytes.
  p.image = AlphaImage{p.bytes, width, static_cast<int>(rows.size()), stride};
  return p;
}

struct Case {
  const char* name;
  std::vector<std::string> rows;
  int scale;
  std::vector<Rect> expected;
};

TEST(ShapeRects, RowsOfKeptPixelsBecomeMergedRectangles) {
  // Rectangles are x, y, width, height, listed from top to bottom and then left to right, and the
  // comparison depends on that order. In the rounded case rows 1 to 3 share one run and become {0,
  // 1, 4, 3}, while the narrower first and last rows stay apart. At scale 2 the pixel at (1, 1)
  // falls in unit (0, 0), and the pair at (2, 3) and (3, 3) fills half of unit (1, 1), which is
  // still kept.
  const std::vector<Case> cases{
      {"nothing drawn", {"....", "...."}, 1, {}},
      {"faint pixels are left out", {"----", "-..-"}, 1, {}},
      {"everything drawn", {"###", "###", "###"}, 1, {{0, 0, 3, 3}}},
      {"the threshold itself is kept", {".+-."}, 1, {{1, 0, 1, 1}}},
      {"a run reaching the right edge", {"..##"}, 1, {{2, 0, 2, 1}}},
      {"two runs in a row", {"#..#"}, 1, {{0, 0, 1, 1}, {3, 0, 1, 1}}},
      {"rounded corners: equal rows merge",
       {".##.", "####", "####", "####", ".##."},
       1,
       {{1, 0, 2, 1}, {0, 1, 4, 3}, {1, 4, 2, 1}}},
      {"a gap between two blocks", {"##..", "##..", "....", "..##"}, 1, {{0, 0, 2, 2}, {2, 3, 2, 1}}},
      {"a figure above a bubble",
       {"..#..", ".###.", ".....", "#####", "#####"},
       1,
       {{2, 0, 1, 1}, {1, 1, 3, 1}, {0, 3, 5, 2}}},
      {"two image pixels per unit, partly covered units count",
       {"....", ".#..", "....", "..##"},
       2,
       {{0, 0, 1, 1}, {1, 1, 1, 1}}},
  };
  for (const auto& c : cases) {
    const Picture p = picture(c.rows);
    EXPECT_EQ(shape_rects(p.image, kShapeAlphaThreshold, c.scale), c.expected) << c.name;
  }
}

TEST(ShapeRects, RowPaddingIsNotPartOfTheImage) {
  // Each row is 28 bytes, four pixels and three opaque padding words; reading the padding would
  // add rectangles to the right of the image.
  const Picture p = picture({"#...", "...."}, 3);
  EXPECT_EQ(shape_rects(p.image, kShapeAlphaThreshold), (std::vector<Rect>{{0, 0, 1, 1}}));
}

TEST(ShapeRects, AnImageWhoseBytesDoNotFitKeepsNothing) {
  // Four pixels by two rows need 32 bytes at a stride of 16. The variants offer 31 bytes, a stride
  // of 12 and a height of 0; they share this picture's buffer, so it has to outlive them.
  Picture p = picture({"####", "####"});
  AlphaImage short_bytes = p.image;
  short_bytes.bytes = short_bytes.bytes.first(short_bytes.bytes.size() - 1);
  AlphaImage narrow_stride = p.image;
  narrow_stride.stride = 12;
  AlphaImage no_rows = p.image;
  no_rows.height = 0;
  for (const auto& image : {short_bytes, narrow_stride, no_rows}) {
    EXPECT_TRUE(shape_rects(image, kShapeAlphaThreshold).empty());
  }
  // The variants were copies, so this image is still intact and only the scale of 0 is at fault.
  EXPECT_TRUE(shape_rects(p.image, kShapeAlphaThreshold, 0).empty());
}

}  // namespace
}  // namespace tuvo::shell::gtk
