#pragma once
// Which mode the process runs in, from the arguments after the program name.

#include <string>
#include <vector>

namespace tuvo::app {

struct LaunchMode {
  bool listener = false;  // "--summon-listener": the background listener
  bool summon = false;    // "--summon": summon once the page is ready (never with the listener)
  bool operator==(const LaunchMode&) const = default;
};

// Switches count only when an argument equals them exactly; the listener wins.
LaunchMode parse_launch_mode(const std::vector<std::string>& args);

}  // namespace tuvo::app
