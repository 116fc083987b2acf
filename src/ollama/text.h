/*
 * Trims a text through text::trim_white_space and returns an owned string.
 */
#pragma once
#include <string>
#include <string_view>

#include "base/text.h"

namespace tuvo::ollama {
inline std::string trim_unicode_space(std::string_view s) {
  return text::trim_white_space(s);
}
}  // namespace tuvo::ollama
