/*
 * Works out window positions from rectangles and sizes alone, without asking the window system. A
 * starting point goes through three steps: take the saved or default position, find the area that
 * holds the window's centre, then clamp the window into that area. The steps before clamp_into
 * work on 64-bit values, and clamp_into alone narrows the result.
 */
#include "windows/placement.h"

#include <algorithm>
#include <limits>

namespace tuvo::windows {
namespace {

// Saturates instead of wrapping, so an out-of-range value cannot turn up on the opposite side.
int32_t to_int32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t clamp_axis(int64_t value, int64_t start, int64_t extent, int64_t window) {
  // The upper bound never falls below the start. An extent of 1920 and a window of 184 give 1736;
  // a window of 2000 would give -80, so the bound becomes 0 and the window sits at the left edge.
  const int64_t max = std::max(start, start + extent - window);
  if (value < start) return start;
  return std::min(value, max);
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  // A stored position can lie near the 64-bit limits. A sum overflows only when both terms have
  // the same sign, so the sign of b tells which limit to return.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace

shell::PhysicalPosition clamp_into(const ScreenRect& area, Point64 position, Size32 size) {
  return {to_int32(clamp_axis(position.x, area.x, area.width, size.width)),
          to_int32(clamp_axis(position.y, area.y, area.height, size.height))};
}

ScreenRect rect_holding(const std::vector<ScreenRect>& rects, Point64 point, const ScreenRect& fallback) {
  for (const auto& r : rects) {
    // The edge sums are widened first because they can exceed 32 bits. With half-open edges,
    // adjoining monitors never both claim a pixel: x = 1920 belongs to the one that starts there.
    if (r.x <= point.x && point.x < int64_t{r.x} + r.width && r.y <= point.y && point.y < int64_t{r.y} + r.height) {
      return r;
    }
  }
  return fallback;
}

Point64 centre_of(Point64 position, Size32 size) {
  return {saturating_add(position.x, size.width / 2), saturating_add(position.y, size.height / 2)};
}

ScreenRect primary_or_first(const std::optional<ScreenRect>& primary, const std::vector<ScreenRect>& rects) {
  if (primary) return *primary;
  if (!rects.empty()) return rects.front();
  return kFallbackArea;
}

Point64 default_mascot_position(const ScreenRect& primary, Size32 mascot) {
  // For a 1920 by 1080 area at the origin and a mascot of 184 by 184: x = 1920 - 184 - 24 = 1712,
  // y = (1080 - 184) / 2 = 448.
  return {int64_t{primary.x} + primary.width - mascot.width - kMascotMargin,
          int64_t{primary.y} + (int64_t{primary.height} - mascot.height) / 2};
}

std::optional<Point64> parse_saved_position(const std::optional<Json>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  auto read = [&](const char* key) -> std::optional<int64_t> {
    auto it = value->find(key);
    if (it == value->end()) return std::nullopt;
    // Must come before the signed test, which accepts unsigned numbers too and would let a value
    // above the signed limit wrap to a negative one.
    if (it->is_number_unsigned()) {
      const auto u = it->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
  };
  auto x = read("x");
  auto y = read("y");
  if (!x || !y) return std::nullopt;
  return Point64{*x, *y};
}

shell::PhysicalPosition mascot_start_position(const std::optional<Point64>& saved, const std::vector<ScreenRect>& rects,
                                              const ScreenRect& primary, Size32 mascot) {
  const Point64 wanted = saved.value_or(default_mascot_position(primary, mascot));
  // The centre decides between monitors: at x = 1900 a window 184 wide has its centre at 1992, so
  // it belongs to a second screen starting at 1920 and is clamped to x = 1920.
  const ScreenRect area = rect_holding(rects, centre_of(wanted, mascot), primary);
  return clamp_into(area, wanted, mascot);
}

shell::PhysicalPosition chat_position(shell::PhysicalPosition mascot, Size32 mascot_size, Size32 chat,
                                      const ScreenRect& area) {
  const int64_t mx = mascot.x;
  const int64_t my = mascot.y;
  const int64_t cy = my + mascot_size.height / 2;
  const int64_t mid = int64_t{area.y} + area.height / 2;
  // In an area 1080 high from 0, the middle is 540 and a sixth is 180, so the middle third runs
  // from 360 to 720, both included. A mascot 184 high at y = 448 has its centre at 540, and a chat
  // 560 high goes to 540 - 280 = 260.
  const int64_t sixth = area.height / 6;
  int64_t y = 0;
  if (cy > mid + sixth) {
    y = my + mascot_size.height - chat.height;
  } else if (cy < mid - sixth) {
    y = my;
  } else {
    y = cy - chat.height / 2;
  }
  const int64_t area_centre_x = int64_t{area.x} + area.width / 2;
  const int64_t mascot_centre_x = mx + mascot_size.width / 2;
  // The chat goes on the side with more room. A mascot at x = 1712 on a 1920 wide screen has its
  // centre at 1804, right of 960, so a chat 420 wide goes to 1712 - 420 - 8 = 1284. Equal centres
  // put it on the right.
  const int64_t x = area_centre_x < mascot_centre_x ? mx - chat.width - kChatGap : mx + mascot_size.width + kChatGap;
  return clamp_into(area, {x, y}, chat);
}

bool is_programmatic_move(std::optional<std::chrono::steady_clock::time_point> last,
                          std::chrono::steady_clock::time_point now) {
  if (!last) return false;
  if (*last > now) return true;
  return now - *last < kProgrammaticMoveWindow;
}

}  // namespace tuvo::windows
