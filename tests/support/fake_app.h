#pragma once
// An app on the in-process window system, as most command tests need one: built with what
// `configure` adds (handler, plugins, states), with one window per label.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"

namespace tuvo::test {

struct FakeApp {
  shell::fake::FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
};

inline Result<FakeApp> build_fake_app(const std::function<void(shell::AppBuilder&)>& configure,
                                      const std::vector<std::string>& labels = {}, shell::AppConfig config = {}) {
  auto backend = std::make_unique<shell::fake::FakeBackend>();
  FakeApp out;
  out.fake = backend.get();
  for (const auto& label : labels) config.capabilities.try_emplace(label);
  shell::AppBuilder builder(std::move(config), std::move(backend));
  if (configure) configure(builder);
  auto built = builder.build();
  if (!built) return Err{built.error()};
  out.app = std::move(*built);
  for (const auto& label : labels) {
    shell::WindowOptions window;
    window.label = label;
    if (auto made = out.app->create_window(window); !made) return Err{made.error()};
  }
  return out;
}

}  // namespace tuvo::test
