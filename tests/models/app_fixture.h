/*
 * Builds an app on the fake backend and routes page calls to command bodies by name. A test calls
 * start() first and then call(), which invokes a command from the window labelled "chat". A
 * command that is not in the routes is reported as unhandled.
 */
#pragma once
// An app on the in-process window system whose page calls the given command bodies, with the
// app data folder in a private temporary folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tuvo::test {

using CommandBody = void (*)(shell::App&, shell::Invocation&);

struct Route {
  CommandBody body;
  bool task = false;  // runs on the worker threads, as the dispatcher runs task commands
};

class AppFixture : public ::testing::Test {
 protected:
  void start(std::map<std::string, Route> routes, shell::AppConfig config = {},
             const std::vector<std::string>& labels = {"chat"}) {
    auto backend = std::make_unique<shell::fake::FakeBackend>();
    // Taken before ownership moves into the builder; call() relies on this pointer, so start()
    // must come first.
    fake = backend.get();
    shell::AppBuilder builder(std::move(config), std::move(backend));
    builder.invoke_handler([routes = std::move(routes)](shell::App& app, shell::Invocation& call) {
      auto it = routes.find(call.command);
      if (it == routes.end()) return false;
      if (!it->second.task) {
        it->second.body(app, call);
        return true;
      }
      // The task may run after this handler has returned, so the call is moved to the heap and the
      // task shares ownership of it.
      auto moved = std::make_shared<shell::Invocation>(std::move(call));
      app.spawn([&app, body = it->second.body, moved] { body(app, *moved); });
      return true;
    });
    auto built = builder.build();
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(*built);
    for (const auto& label : labels) ASSERT_TRUE(app->create_window({.label = label}).ok());
  }

  [[nodiscard]] std::filesystem::path data_dir() const { return home.path() / "com.quessasoftware.tuvo"; }

  shell::Answer call(std::string command, Json args = Json::object()) {
    return fake->invoke("chat", std::move(command), std::move(args));
  }

  // Order matters: home must exist before xdg_data reads its path, and members are destroyed in
  // reverse, so the app goes first, while its folder and environment are still there.
  TempDir home;
  ScopedEnv xdg_data{"XDG_DATA_HOME", home.path().c_str()};
  shell::fake::FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
};

}  // namespace tuvo::test
