#pragma once
// Display numbers for the tests' private X servers. Xvfb started with -displayfd alone takes the
// first number whose socket it can bind, which in a private network namespace is always :0; the
// keymap it compiles is named after that number in a folder every namespace shares, so two such
// servers starting at once clash and one of them fails. An explicit number takes the server's
// lock file first, which is atomic across namespaces: a server that loses that race exits at once
// and the next number is tried.

#include <filesystem>
#include <string>
#include <vector>

namespace tuvo::test {

// The numbers from 90 on that no X server on this machine shows as taken, in order.
inline std::vector<std::string> free_display_numbers() {
  std::vector<std::string> out;
  for (int number = 90; number < 190; ++number) {
    const std::string n = std::to_string(number);
    std::error_code ec;
    if (std::filesystem::exists("/tmp/.X11-unix/X" + n, ec) || std::filesystem::exists("/tmp/.X" + n + "-lock", ec)) {
      continue;
    }
    out.push_back(n);
  }
  return out;
}

}  // namespace tuvo::test
