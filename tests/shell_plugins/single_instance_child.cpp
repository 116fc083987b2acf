// A copy of an app with the single-instance plugin, started by the tests as a real second
// process: argv[1] is the socket. It prints "primary" and exits 3 when it became the first copy.

#include <cstdio>

#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "shell/plugins/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  using namespace tuvo::shell;
  AppBuilder builder(AppConfig{}, std::make_unique<fake::FakeBackend>());
  builder.plugin(std::make_unique<SingleInstancePlugin>([](App&, std::vector<std::string>, std::string) {},
                                                        std::filesystem::path(argv[1])));
  auto app = builder.build();
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  std::printf("primary\n");
  return 3;
}
