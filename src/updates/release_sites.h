#pragma once
// Where releases are looked up and downloaded from: the releases API and the web site that
// hosts the release pages and downloads. Both are https in a released build; tests point them
// at servers on loopback.

#include <string>

namespace tuvo::updates {

struct ReleaseSites {
  std::string api_base = "https://api.github.com";
  std::string web_base = "https://github.com";
};

}  // namespace tuvo::updates
