#pragma once
// Positions, sizes and monitors in physical pixels, as the window system reports them.

#include <cstdint>
#include <string>

namespace tuvo::shell {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  std::string name;
  Rect bounds;     // the whole screen
  Rect work_area;  // the part not covered by panels
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

}  // namespace tuvo::shell
