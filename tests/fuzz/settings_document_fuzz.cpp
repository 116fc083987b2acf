// "settings.json" as start-up reads it: any file gives settings within their bounds, saving
// them succeeds, and the next start reads back exactly what was saved.

#include "fuzz/store_app.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tuvo;
  const auto& dir = fuzz::scratch();
  dir.clear();
  (void)dir.write(kSettingsFile, fuzz::as_text(data, size));

  Settings loaded;
  {
    auto app = fuzz::store_app(dir.path());
    loaded = load_settings(*app);
    Settings again = loaded;
    normalize_settings(again);
    FUZZ_CHECK(again == loaded);
    FUZZ_CHECK(loaded.summon.threshold_ms >= 250 && loaded.summon.threshold_ms <= 900);
    FUZZ_CHECK(loaded.final_pass.timeout_seconds >= 5 && loaded.final_pass.timeout_seconds <= 120);
    FUZZ_CHECK(!loaded.summon.chord.empty());
    FUZZ_CHECK(save_settings(*app, loaded).ok());
  }
  auto app = fuzz::store_app(dir.path());
  FUZZ_CHECK(load_settings(*app) == loaded);
  auto reparsed = parse_settings(Json::parse(serialize_settings(loaded)));
  FUZZ_CHECK(reparsed.ok() && *reparsed == loaded);
  return 0;
}
