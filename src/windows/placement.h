#pragma once
// Window placement rules as plain functions: clamping onto a work area, finding the monitor
// that holds a point, the mascot's default place and the chat panel's place beside it.
// All values are physical pixels. Sums are formed in 64 bits so that a stored position far
// outside any screen cannot overflow; results land on a work area and so fit 32 bits.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/json.h"
#include "shell/geometry.h"

namespace tuvo::windows {

using ScreenRect = shell::Rect;

struct Point64 {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const Point64&) const = default;
};

struct Size32 {
  int32_t width = 0;
  int32_t height = 0;
};

// The fallback work area when nothing is known about the monitors.
inline constexpr ScreenRect kFallbackArea{0, 0, 1920, 1080};
inline constexpr int32_t kMascotMargin = 24;
inline constexpr int32_t kChatGap = 8;
inline constexpr std::chrono::milliseconds kProgrammaticMoveWindow{300};

// Clamps a window of `size` at `position` into `area`: a window larger than the area lands at
// its left or top edge.
shell::PhysicalPosition clamp_into(const ScreenRect& area, Point64 position, Size32 size);

// The first rectangle holding the point (left and top edges inside, right and bottom outside),
// else the fallback.
ScreenRect rect_holding(const std::vector<ScreenRect>& rects, Point64 point, const ScreenRect& fallback);

// The centre of a window of `size` at `position`.
Point64 centre_of(Point64 position, Size32 size);

// The primary monitor's area, else the first of `rects`, else the fallback area.
ScreenRect primary_or_first(const std::optional<ScreenRect>& primary, const std::vector<ScreenRect>& rects);

// At the right edge of the area with the margin, vertically centred.
Point64 default_mascot_position(const ScreenRect& primary, Size32 mascot);

// A stored "mascot_position": an object whose "x" and "y" are integers that fit 64 signed
// bits; anything else counts as absent.
std::optional<Point64> parse_saved_position(const std::optional<Json>& value);

// Where the mascot starts: the saved position or the default, kept on the monitor holding its
// centre (the primary area when none does).
shell::PhysicalPosition mascot_start_position(const std::optional<Point64>& saved, const std::vector<ScreenRect>& rects,
                                              const ScreenRect& primary, Size32 mascot);

// The chat panel beside the mascot, towards the middle of the area, level with the mascot's
// top, bottom or centre by the third of the area its centre is in, kept inside the area.
shell::PhysicalPosition chat_position(shell::PhysicalPosition mascot, Size32 mascot_size, Size32 chat,
                                      const ScreenRect& area);

// True while a move at `now` is the system's own: less than 300 ms after its last move. A
// last move later than now counts as no time passed.
bool is_programmatic_move(std::optional<std::chrono::steady_clock::time_point> last,
                          std::chrono::steady_clock::time_point now);

}  // namespace tuvo::windows
