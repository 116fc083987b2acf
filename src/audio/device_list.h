#pragma once
// The input devices offered in the settings: one entry per distinct name, in the system's order.

#include <optional>
#include <string>
#include <vector>

namespace tuvo::audio {

struct InputDevice {
  std::string name;
  bool is_default = false;
};

// From the names in the system's order: a repeated name is listed once, at its first place.
std::vector<InputDevice> input_device_entries(const std::vector<std::string>& names,
                                              const std::optional<std::string>& default_name);

// Empty when the devices cannot be listed.
std::vector<InputDevice> list_input_devices();

}  // namespace tuvo::audio
