// "setup.json" as the setup wizard's state: any file reads as a value or as none, and a value
// read is written back and read again unchanged (the back end never looks inside). A file that
// reads as none though it is not the value null keeps its bytes beside the saved state.

#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_support.h"
#include "setup/setup_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tuvo;
  const auto& dir = fuzz::scratch();
  dir.clear();
  const auto input = fuzz::as_text(data, size);
  const auto file = dir.write("setup.json", input);

  const Json state = setup::read_setup_state(file);
  auto saved = setup::write_setup_state(file, state);
  if (!saved) {
    // Only a value too large to keep is refused.
    FUZZ_CHECK(state.dump(2).size() > setup::kMaxSetupStateBytes);
    return 0;
  }
  FUZZ_CHECK(setup::read_setup_state(file) == state);

  size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const auto name = entry.path().filename().string();
    if (name == "setup.json") continue;
    FUZZ_CHECK(name.starts_with("setup.json.unreadable-"));
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    FUZZ_CHECK(bytes == input);
    ++kept;
  }
  FUZZ_CHECK(kept <= 1);
  if (!state.is_null()) FUZZ_CHECK(kept == 0);
  if (state.is_null() && parse_json_document(input).is_discarded()) FUZZ_CHECK(kept == 1);
  return 0;
}
