// Saves settings, words and savings through the real stores in a loop until it is killed.
// Usage: store_writer_child <store folder>

#include <cstdio>
#include <memory>
#include <string>

#include "savings/savings.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "shell/log.h"
#include "shell/plugins/store.h"
#include "vocabulary/vocabulary.h"

// A different exit code for each failing step lets the parent report which one ended the process.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tuvo::log::clear_sinks();
  tuvo::shell::AppBuilder builder(tuvo::shell::AppConfig{}, std::make_unique<tuvo::shell::fake::FakeBackend>());
  builder.plugin(std::make_unique<tuvo::shell::StorePlugin>(std::filesystem::path(argv[1])));
  auto app = builder.build();
  if (!app) return 3;
  std::fputs("ready\n", stdout);
  // Stdout is a pipe here and therefore fully buffered; without the flush the parent would wait
  // for these six bytes.
  std::fflush(stdout);
  for (uint32_t round = 0;; ++round) {
    tuvo::Settings settings;
    // Runs from 250 to 849, within the allowed 250 to 900.
    settings.summon.threshold_ms = 250 + round % 600;
    // The length changes from round to round, so files of different sizes replace each other:
    // round 3 gives "device 3ddd".
    settings.microphone.device = "device " + std::to_string(round) + std::string(round % 300, 'd');
    if (!tuvo::save_settings(**app, settings)) return 4;
    tuvo::vocabulary::Words words;
    for (uint32_t i = 0; i < round % 200; ++i)
      words.push_back("word" + std::to_string(round) + "-" + std::to_string(i));
    if (!tuvo::vocabulary::save_vocabulary(**app, words)) return 5;
    // Loaded again each round, so new prompts are added to the history that earlier rounds or
    // processes saved.
    auto history = tuvo::savings::load_savings(**app);
    tuvo::savings::record_prompt(history, round, round / 2, round);
    if (!tuvo::savings::save_savings(**app, history)) return 6;
  }
}
