#pragma once
// The X keysym of a shortcut's key name ("Y", "F5", "Space").

#include <cstdint>
#include <optional>
#include <string_view>

namespace tuvo::shell {

std::optional<uint32_t> keysym_for_key(std::string_view key);

}  // namespace tuvo::shell
