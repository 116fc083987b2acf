// "vocabulary.json" as the word list's reader takes it: any file gives a clean list (at most
// 500 entries of at most 80 characters, no control characters, no repeats), saving it succeeds,
// and the next start reads back the same list.

#include "fuzz/store_app.h"
#include "store/text.h"
#include "vocabulary/vocabulary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tuvo;
  const auto& dir = fuzz::scratch();
  dir.clear();
  (void)dir.write(vocabulary::kVocabularyFile, fuzz::as_text(data, size));

  vocabulary::Words loaded;
  {
    auto app = fuzz::store_app(dir.path());
    loaded = vocabulary::load_vocabulary(*app);
    FUZZ_CHECK(loaded.size() <= vocabulary::kMaxWords);
    for (const auto& word : loaded) {
      auto chars = text::decode_utf8(word);
      FUZZ_CHECK(!chars.empty() && chars.size() <= vocabulary::kMaxWordChars);
      FUZZ_CHECK(text::encode_utf8(chars) == word);
      for (char32_t c : chars) FUZZ_CHECK(!text::is_control(c));
    }
    FUZZ_CHECK(vocabulary::normalize_words(loaded) == loaded);
    FUZZ_CHECK(vocabulary::save_vocabulary(*app, loaded).ok());
  }
  auto app = fuzz::store_app(dir.path());
  FUZZ_CHECK(vocabulary::load_vocabulary(*app) == loaded);
  return 0;
}
