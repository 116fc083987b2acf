// The application as the end-to-end tests run it when they stand in for the outside world: the
// released main, with the outside hosts routed to loopback stand-ins and a catalogue of test
// models. Built for the tests only; never installed or packaged.
//
//   TUVO_E2E_CATALOGUE   a catalogue file to read instead of the embedded one
//   TUVO_E2E_CONNECT_TO  comma-separated libcurl "connect to" rules (host:port:to-host:to-port)
//   TUVO_E2E_CA_FILE     the certificate authority of the stand-ins

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "http/test_routes.h"
#include "lib/desktop_main.h"
#include "models/catalogue.h"

namespace {

bool install_seams() {
  if (const char* path = std::getenv("TUVO_E2E_CATALOGUE")) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "seamed tuvo: cannot read the catalogue %s\n", path);
      return false;
    }
    tuvo::models::set_test_catalogue(std::string(std::istreambuf_iterator<char>(file), {}));
  }
  tuvo::http::TestRoutes routes;
  if (const char* rules = std::getenv("TUVO_E2E_CONNECT_TO")) {
    std::stringstream list(rules);
    for (std::string rule; std::getline(list, rule, ',');) {
      if (!rule.empty()) routes.connect_to.push_back(rule);
    }
  }
  if (const char* ca = std::getenv("TUVO_E2E_CA_FILE")) routes.ca_file = ca;
  if (!routes.connect_to.empty() || routes.ca_file) tuvo::http::set_test_routes(std::move(routes));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!install_seams()) return 2;
  return tuvo::app::desktop_main(argc, argv);
}
