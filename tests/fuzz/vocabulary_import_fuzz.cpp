// A word list file the user imports: any file is refused with one of the import's messages or
// read as UTF-8 text whose lines give trimmed entries (no blank or comment lines, no line ends),
// and the import stores a clean list that the next start reads back.

#include <set>

#include "fuzz/store_app.h"
#include "store/text.h"
#include "vocabulary/word_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tuvo;
  const auto& dir = fuzz::scratch();
  dir.clear();
  const auto file = dir.write("words.txt", fuzz::as_text(data, size));

  auto content = vocabulary::read_word_file(file);
  if (!content) {
    static const std::set<std::string> messages{std::string(vocabulary::kTooBig), std::string(vocabulary::kNotText),
                                                std::string(vocabulary::kCannotRead)};
    FUZZ_CHECK(messages.contains(content.error()));
    return 0;
  }
  FUZZ_CHECK(text::encode_utf8(text::decode_utf8(*content)) == *content);
  const auto entries = vocabulary::split_word_lines(*content);
  for (const auto& entry : entries) {
    FUZZ_CHECK(!entry.empty() && entry.front() != '#');
    FUZZ_CHECK(entry.find('\n') == std::string::npos);
    auto chars = text::decode_utf8(entry);
    FUZZ_CHECK(text::trim(chars).size() == chars.size());
  }

  vocabulary::Words stored;
  std::filesystem::create_directory(dir.path() / "store");
  {
    auto app = fuzz::store_app(dir.path() / "store");
    auto imported = vocabulary::append_and_save(*app, entries);
    FUZZ_CHECK(imported.ok());
    stored = *imported;
    FUZZ_CHECK(stored.size() <= vocabulary::kMaxWords);
    FUZZ_CHECK(vocabulary::normalize_words(stored) == stored);
  }
  auto app = fuzz::store_app(dir.path() / "store");
  FUZZ_CHECK(vocabulary::load_vocabulary(*app) == stored);
  return 0;
}
