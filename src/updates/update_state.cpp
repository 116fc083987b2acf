#include "updates/update_state.h"

#include "platform/opener.h"

namespace tuvo::updates {
namespace {

// xdg-open normally hands over at once; one that runs the installer itself has handed it over
// by then too.
constexpr std::chrono::seconds kOpenerHandover{5};

}  // namespace

DesktopOpener system_opener() {
  return {[](const std::string& path) { return platform::open_with_default_app_and_wait(path, kOpenerHandover); },
          [](const std::string& url) { return platform::open_with_default_app(url); }};
}

std::shared_ptr<UpdateState> make_update_state(ReleaseSites sites, DesktopOpener opener) {
  auto state = std::make_shared<UpdateState>();
  state->sites = std::move(sites);
  state->opener = std::move(opener);
  return state;
}

}  // namespace tuvo::updates
