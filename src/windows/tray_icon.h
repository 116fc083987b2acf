#pragma once
// The tray icon's picture, drawn in code: the mascot's face in an orange-red outline on white,
// on a transparent background.

#include <vector>

namespace tuvo::windows {

inline constexpr int kTrayIconWidth = 53;
inline constexpr int kTrayIconHeight = 72;

// kTrayIconWidth * kTrayIconHeight RGBA pixels.
std::vector<unsigned char> tray_icon_rgba();

}  // namespace tuvo::windows
