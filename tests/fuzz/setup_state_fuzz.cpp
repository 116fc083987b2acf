// "setup.json" as the setup wizard's state: any file reads as a value or as none, and a value
// read is written back and read again unchanged (the back end never looks inside).

#include "fuzz/fuzz_support.h"
#include "setup/setup_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tuvo;
  const auto& dir = fuzz::scratch();
  dir.clear();
  const auto file = dir.write("setup.json", fuzz::as_text(data, size));

  const Json state = setup::read_setup_state(file);
  auto saved = setup::write_setup_state(file, state);
  if (!saved) {
    // Only a value too large to keep is refused.
    FUZZ_CHECK(state.dump(2).size() > setup::kMaxSetupStateBytes);
    return 0;
  }
  FUZZ_CHECK(setup::read_setup_state(file) == state);
  return 0;
}
