#include "windows/placement.h"

#include <gtest/gtest.h>

#include <limits>

namespace tuvo::windows {
namespace {

using shell::PhysicalPosition;

TEST(Placement, ClampKeepsTheWindowInsideTheArea) {
  const ScreenRect area{0, 25, 1440, 875};
  struct Case {
    Point64 in;
    Size32 size;
    PhysicalPosition out;
  };
  const Case cases[] = {
      {{100, 100}, {184, 184}, {100, 100}},                               // inside: unchanged
      {{-50, 100}, {184, 184}, {0, 100}},                                 // left of the area
      {{1400, 100}, {184, 184}, {1256, 100}},                             // half off the right edge
      {{100, 0}, {184, 184}, {100, 25}},                                  // above the top
      {{100, 2000}, {184, 184}, {100, 716}},                              // below the bottom
      {{100, 100}, {184, 1000}, {100, 25}},                               // taller than the area: top edge
      {{500, 100}, {2000, 184}, {0, 100}},                                // wider than the area: left edge
      {{int64_t{1} << 40, -(int64_t{1} << 40)}, {184, 184}, {1256, 25}},  // far outside 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_into(area, c.in, c.size), c.out) << c.in.x << "," << c.in.y;
  }
}

TEST(Placement, TheRectangleHoldingAPointIncludesLeftAndTopEdgesOnly) {
  const std::vector<ScreenRect> rects = {{0, 0, 100, 100}, {100, 0, 100, 100}};
  const ScreenRect fallback{7, 7, 7, 7};
  EXPECT_EQ(rect_holding(rects, {0, 0}, fallback), rects[0]);
  EXPECT_EQ(rect_holding(rects, {99, 99}, fallback), rects[0]);
  EXPECT_EQ(rect_holding(rects, {100, 0}, fallback), rects[1]);
  EXPECT_EQ(rect_holding(rects, {200, 0}, fallback), fallback);
  EXPECT_EQ(rect_holding(rects, {50, 100}, fallback), fallback);
  EXPECT_EQ(rect_holding({}, {1, 1}, fallback), fallback);
}

TEST(Placement, MascotStartsAtTheRightEdgeOfThePrimaryAreaOnFirstStart) {
  const ScreenRect primary{0, 25, 1440, 875};
  EXPECT_EQ(mascot_start_position(std::nullopt, {primary}, primary, {184, 184}), (PhysicalPosition{1232, 370}));
}

TEST(Placement, SavedPositionsAreKeptOnAMonitor) {
  const ScreenRect left{-1920, 0, 1920, 1080};
  const ScreenRect primary{0, 0, 2560, 1440};
  const std::vector<ScreenRect> rects = {primary, left};
  // On the second monitor: kept.
  EXPECT_EQ(mascot_start_position(Point64{-500, 300}, rects, primary, {184, 184}), (PhysicalPosition{-500, 300}));
  // Half off the right edge of its monitor, centre still inside: pulled fully inside.
  EXPECT_EQ(mascot_start_position(Point64{-100, 300}, rects, primary, {184, 184}), (PhysicalPosition{-184, 300}));
  // On a monitor that is gone: clamped into the primary area.
  EXPECT_EQ(mascot_start_position(Point64{5000, 5000}, rects, primary, {184, 184}), (PhysicalPosition{2376, 1256}));
  // Far outside any 32-bit range: no overflow, clamped into the primary area.
  EXPECT_EQ(
      mascot_start_position(Point64{std::numeric_limits<int64_t>::max() - 10, std::numeric_limits<int64_t>::min()},
                            rects, primary, {184, 184}),
      (PhysicalPosition{2376, 0}));
}

TEST(Placement, SavedPositionCountsOnlyAsTwoIntegers) {
  struct Case {
    const char* json;
    std::optional<Point64> expected;
  };
  const Case cases[] = {
      {R"({"x": 10, "y": -20})", Point64{10, -20}},
      {R"({"x": 10.5, "y": 20})", std::nullopt},
      {R"({"x": "10", "y": 20})", std::nullopt},
      {R"({"x": 10})", std::nullopt},
      {R"([10, 20])", std::nullopt},
      {R"({"x": 18446744073709551615, "y": 0})", std::nullopt},
      {R"({"x": 9223372036854775807, "y": 0})", Point64{9223372036854775807LL, 0}},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_saved_position(Json::parse(c.json)), c.expected) << c.json;
  }
  EXPECT_EQ(parse_saved_position(std::nullopt), std::nullopt);
}

TEST(Placement, ChatOpensBesideTheMascotTowardsTheMiddle) {
  const ScreenRect area{0, 0, 1920, 1080};
  const Size32 mascot{184, 184};
  const Size32 chat{420, 560};
  struct Case {
    const char* what;
    PhysicalPosition mascot_at;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      // Right half, lower third: to the left, bottom edges level.
      {"lower right", {1700, 850}, {1700 - 420 - 8, 850 + 184 - 560}},
      // Right half, upper third: to the left, top edges level.
      {"upper right", {1700, 50}, {1272, 50}},
      // Left half, middle band: to the right, centred on the mascot.
      {"middle left", {100, 448}, {292, 448 + 92 - 280}},
      // Exactly at the horizontal centre: to the right.
      {"centre", {960 - 92, 448}, {960 - 92 + 184 + 8, 260}},
      // Middle band near the top edge: clamped into the area.
      {"clamped", {100, 0}, {292, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_position(c.mascot_at, mascot, chat, area), c.expected) << c.what;
  }
}

TEST(Placement, ChatMiddleBandBoundsAreIncluded) {
  const ScreenRect area{0, 0, 1000, 600};  // mid 300, sixth 100: band 200..400
  const Size32 mascot{100, 100};
  const Size32 chat{200, 300};
  // cy = 400 exactly: still the middle band (centred).
  EXPECT_EQ(chat_position({0, 350}, mascot, chat, area).y, 250);
  // cy = 401: lower third (bottoms level).
  EXPECT_EQ(chat_position({0, 351}, mascot, chat, area).y, 151);
  // cy = 200 exactly: middle band.
  EXPECT_EQ(chat_position({0, 150}, mascot, chat, area).y, 50);
  // cy = 199: upper third (tops level).
  EXPECT_EQ(chat_position({0, 149}, mascot, chat, area).y, 149);
}

TEST(Placement, OwnMovesLastThreeHundredMilliseconds) {
  using std::chrono::milliseconds;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(is_programmatic_move(std::nullopt, t0));
  EXPECT_TRUE(is_programmatic_move(t0, t0));
  EXPECT_TRUE(is_programmatic_move(t0, t0 + milliseconds(299)));
  EXPECT_FALSE(is_programmatic_move(t0, t0 + milliseconds(300)));
  EXPECT_TRUE(is_programmatic_move(t0 + milliseconds(50), t0));  // a mark in the future
}

}  // namespace
}  // namespace tuvo::windows
