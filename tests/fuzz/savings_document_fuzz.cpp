// "savings.json" as the savings history's reader takes it: any file gives a history (or the
// empty one), one more recorded prompt is saved, and the next start reads back the same history.

#include "fuzz/store_app.h"
#include "savings/savings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tuvo;
  const auto& dir = fuzz::scratch();
  dir.clear();
  (void)dir.write(savings::kSavingsFile, fuzz::as_text(data, size));

  savings::Savings recorded;
  {
    auto app = fuzz::store_app(dir.path());
    recorded = savings::load_savings(*app);
    const auto before = recorded;
    savings::record_prompt(recorded, 120, 40, 1'700'000'000'000);
    FUZZ_CHECK(recorded.prompts >= before.prompts && recorded.total_saved >= before.total_saved);
    FUZZ_CHECK(recorded.entries.size() <= std::max(before.entries.size(), savings::kMaxEntries));
    FUZZ_CHECK(!recorded.entries.empty() && recorded.entries.back().tokens_in == 120);
    FUZZ_CHECK(savings::save_savings(*app, recorded).ok());
  }
  auto app = fuzz::store_app(dir.path());
  FUZZ_CHECK(savings::load_savings(*app) == recorded);
  auto reparsed = savings::parse_savings(savings::savings_to_json(recorded));
  FUZZ_CHECK(reparsed && *reparsed == recorded);
  return 0;
}
