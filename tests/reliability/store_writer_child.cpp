// Saves settings, words, savings, the setup state and the window state through the real stores,
// round after round, until it is killed. After each save it reports "<store> <round>" on its
// standard output, so the test knows which value each file held last.
// Usage: store_writer_child <store folder> <first round>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "reliability/round_values.h"
#include "setup/setup_state.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "shell/log.h"
#include "shell/plugins/store.h"
#include "windows/windows.h"

namespace {

void report(const char* store, uint64_t round) {
  const std::string line = std::string(store) + " " + std::to_string(round) + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tuvo;
  if (argc != 3) return 2;
  const std::filesystem::path folder(argv[1]);
  const uint64_t first_round = std::stoull(argv[2]);
  log::clear_sinks();
  shell::AppBuilder builder(shell::AppConfig{}, std::make_unique<shell::fake::FakeBackend>());
  builder.plugin(std::make_unique<shell::StorePlugin>(folder));
  auto app = builder.build();
  if (!app) return 3;
  auto window_state = (*app)->plugin<shell::StorePlugin>()->open(windows::kWindowStateStore);
  if (!window_state) return 3;
  report("ready", first_round);
  for (uint64_t round = first_round;; ++round) {
    if (!save_settings(**app, test::settings_of_round(round))) return 4;
    report("settings", round);
    if (!vocabulary::save_vocabulary(**app, test::words_of_round(round))) return 5;
    report("vocabulary", round);
    auto history = savings::load_savings(**app);
    test::record_round(history, round);
    if (!savings::save_savings(**app, history)) return 6;
    report("savings", round);
    if (!setup::write_setup_state(folder / "setup.json", test::setup_state_of_round(round))) return 7;
    report("setup", round);
    const auto [x, y] = test::position_of_round(round);
    windows::save_mascot_position(**app, x, y);
    if (!(*window_state)->save()) return 8;
    report("window", round);
  }
}
