#pragma once
// Where the end-to-end tests send the outside hosts: libcurl "connect to" rules
// ("github.com:443:127.0.0.1:8443") and the certificate authority of their loopback stand-ins.
// Only the test build of the executable sets them, once, before any thread starts; the released
// executable never does, so every request there goes where its address says.

#include <optional>
#include <string>
#include <vector>

namespace tuvo::http {

struct TestRoutes {
  std::vector<std::string> connect_to;
  std::optional<std::string> ca_file;
};

void set_test_routes(TestRoutes routes);

// Nothing unless set.
const TestRoutes* test_routes();

}  // namespace tuvo::http
