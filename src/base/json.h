#pragma once
// JSON values keep their members in insertion order, so answers and stored files list
// members in the order the code writes them.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tuvo {
using Json = nlohmann::ordered_json;

// Copying, comparing and writing a value recurse once per level of nesting, so a document read
// from a file is refused past this depth rather than crashing the process on its first copy.
// The documents the system keeps nest a few levels.
inline constexpr int kMaxJsonDepth = 256;

// The text as JSON, or a discarded value (as Json::parse without exceptions gives) when it is
// not JSON or nests arrays and objects deeper than `max_depth`. Nothing deeper is ever built.
inline Json parse_json_document(std::string_view text, int max_depth = kMaxJsonDepth) {
  bool too_deep = false;
  auto keep = [&](int depth, Json::parse_event_t event, Json& /*value*/) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_depth) {
      too_deep = true;
    }
    return !too_deep;
  };
  Json value = Json::parse(text, keep, /*allow_exceptions=*/false);
  if (too_deep) return Json(Json::value_t::discarded);
  return value;
}

}  // namespace tuvo
