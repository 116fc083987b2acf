// The model catalogue's strict reader and its validation on any text: a document is refused
// with a message or read whole; the strict reader never takes text that is not JSON; every
// tier of a valid catalogue names models it holds.

#include "base/json.h"
#include "base/text.h"
#include "fuzz/fuzz_support.h"
#include "models/catalogue.h"
#include "models/strict_json.h"

namespace {

// The general JSON reader takes the text too; it alone refuses numbers beyond a double's range,
// which the strict reader keeps as written.
bool general_reader_takes(std::string_view text) {
  try {
    return !tuvo::Json::parse(text).is_discarded();
  } catch (const tuvo::Json::out_of_range&) {
    return true;
  } catch (const tuvo::Json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tuvo;
  const auto input = fuzz::as_text(data, size);

  auto node = models::parse_strict_json(input);
  if (node) {
    FUZZ_CHECK(node->start.line <= node->end.line);
    if (text::is_valid_utf8(input)) FUZZ_CHECK(general_reader_takes(input));
  } else {
    FUZZ_CHECK(node.error().find(" at line ") != std::string::npos);
  }

  auto catalogue = models::load_catalogue_text(input);
  if (!catalogue) {
    FUZZ_CHECK(!catalogue.error().empty());
    return 0;
  }
  FUZZ_CHECK(node.ok());
  for (const auto& tier : catalogue->llm_tiers) {
    FUZZ_CHECK(models::find_model(*catalogue, tier.llm_model_id) != nullptr);
    FUZZ_CHECK(models::find_model(*catalogue, tier.stt_final_model_id) != nullptr);
    FUZZ_CHECK(models::find_model(*catalogue, tier.stt_stream_model_id) != nullptr);
  }
  for (const auto& model : catalogue->models) {
    FUZZ_CHECK(models::find_model(*catalogue, model.id) == &model);
    if (!model.url) continue;
    if (auto name = models::extract_archive_name(*model.url)) {
      FUZZ_CHECK(!name->empty() && name->find('/') == std::string::npos);
    }
  }
  return 0;
}
