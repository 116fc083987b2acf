#pragma once
// A fresh app with the key-value store on a folder, for the targets that read a stored document
// the way start-up does: each app opens the files anew.

#include <memory>

#include "fuzz/fuzz_support.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "shell/log.h"
#include "shell/plugins/store.h"

namespace tuvo::fuzz {

inline std::unique_ptr<shell::App> store_app(const std::filesystem::path& dir) {
  static const bool quiet = (log::clear_sinks(), true);
  (void)quiet;
  shell::AppBuilder builder(shell::AppConfig{}, std::make_unique<shell::fake::FakeBackend>());
  builder.plugin(std::make_unique<shell::StorePlugin>(dir));
  auto app = builder.build();
  FUZZ_CHECK(app.ok());
  return std::move(*app);
}

}  // namespace tuvo::fuzz
