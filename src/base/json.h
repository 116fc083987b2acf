#pragma once
// JSON values keep their members in insertion order, so answers and stored files list
// members in the order the code writes them.

#include <nlohmann/json.hpp>

namespace tuvo {
using Json = nlohmann::ordered_json;
}  // namespace tuvo
