/*
 * Turns the sound server's sources into the list of input devices, marking the default by name.
 */
#include "audio/device_list.h"

#include <algorithm>

#include "platform/pulse_audio.h"

namespace tuvo::audio {

// For names A, B, A and default B the result is A (not default) and B (default).
std::vector<InputDevice> input_device_entries(const std::vector<std::string>& names,
                                              const std::optional<std::string>& default_name) {
  std::vector<InputDevice> out;
  for (const auto& name : names) {
    if (std::any_of(out.begin(), out.end(), [&](const InputDevice& d) { return d.name == name; })) continue;
    out.push_back({name, default_name && *default_name == name});
  }
  return out;
}

std::vector<InputDevice> list_input_devices() {
  auto sources = platform::pulse::list_sources();
  if (!sources) return {};
  std::optional<std::string> default_name;
  std::vector<std::string> names;
  for (const auto& source : sources->sources) {
    names.push_back(source.name);
    // The server gives its default as an id, but entries carry only names, so it is translated
    // here.
    if (sources->default_id && source.id == *sources->default_id) default_name = source.name;
  }
  return input_device_entries(names, default_name);
}

}  // namespace tuvo::audio
