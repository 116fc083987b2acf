#pragma once
// Text formatting with "{}" placeholders.

#include <fmt/format.h>

namespace tuvo {
using fmt::format;
}  // namespace tuvo
