#include "http/test_routes.h"

#include <utility>

namespace tuvo::http {
namespace {

// Written once before any thread starts and only read afterwards.
std::optional<TestRoutes>& routes() {
  static std::optional<TestRoutes> value;
  return value;
}

}  // namespace

void set_test_routes(TestRoutes routes_to_use) {
  routes() = std::move(routes_to_use);
}

const TestRoutes* test_routes() {
  return routes() ? &*routes() : nullptr;
}

}  // namespace tuvo::http
