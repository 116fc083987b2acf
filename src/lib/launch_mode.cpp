/*
 * Derives the mode from exact matches in any position: "--summon" together with
 * "--summon-listener" gives listener true, summon false.
 */
#include "lib/launch_mode.h"

#include <algorithm>

namespace tuvo::app {

LaunchMode parse_launch_mode(const std::vector<std::string>& args) {
  auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  LaunchMode mode;
  mode.listener = has("--summon-listener");
  mode.summon = !mode.listener && has("--summon");
  return mode;
}

}  // namespace tuvo::app
