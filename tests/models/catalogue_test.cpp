/*
 * Checks the model catalogue at three levels: the embedded document, the reader that turns text
 * into entries, and the rules applied to entries once read. The rule tests start from one small
 * valid document, make a small change and load the result, so a failure points at that change.
 * Reader errors start with "models.json:", and those for malformed text are compared with their
 * line and column; rule errors name the model or tier instead.
 */
#include "models/catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"

namespace tuvo::models {
namespace {

TEST(EmbeddedCatalogue, LoadsTwelveModelsAndThreeTiersInOrder) {
  auto catalogue = load_catalogue();
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_EQ(catalogue->version, 1U);
  std::vector<std::string> ids;
  for (const auto& model : catalogue->models) ids.push_back(model.id);
  // The comparison covers order as well as content, so adding or moving a model in the embedded
  // document means changing this list.
  EXPECT_EQ(ids, (std::vector<std::string>{"stt-stream-zipformer-en-20m", "stt-stream-zipformer-en-2023-06-26",
                                           "stt-final-whisper-tiny-en", "stt-final-whisper-base-en",
                                           "stt-final-whisper-small-en", "llm-granite4-3b",
                                           "llm-qwen3-4b-instruct-2507", "llm-qwen3-8b", "llm-qwen3-1-7b",
                                           "llm-phi4-mini", "llm-gemma4-e2b", "llm-gemma4-e4b"}));
  ASSERT_EQ(catalogue->llm_tiers.size(), 3U);
  const auto& tiers = catalogue->llm_tiers;
  EXPECT_EQ(tiers[0].id, "low");
  EXPECT_EQ(tiers[0].min_ram_gb, 8U);
  // A tier without a graphics memory floor leaves the field empty, not 0.
  EXPECT_FALSE(tiers[0].min_vram_gb.has_value());
  EXPECT_EQ(tiers[1].id, "mid");
  EXPECT_EQ(tiers[1].llm_model_id, "llm-qwen3-4b-instruct-2507");
  EXPECT_EQ(tiers[2].id, "high");
  EXPECT_EQ(tiers[2].min_vram_gb, 12U);
  EXPECT_EQ(tiers[2].stt_final_model_id, "stt-final-whisper-small-en");
  EXPECT_EQ(tiers[2].stt_stream_model_id, "stt-stream-zipformer-en-2023-06-26");
}

TEST(EmbeddedCatalogue, SpeechModelsCarryTheirArchiveFiguresAndAddress) {
  auto catalogue = load_catalogue();
  ASSERT_TRUE(catalogue);
  const ModelEntry* model = find_model(*catalogue, "stt-final-whisper-small-en");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->kind, ModelKind::SttFinal);
  EXPECT_EQ(model->url,
            "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
            "sherpa-onnx-whisper-small.en.tar.bz2");
  EXPECT_EQ(model->sha256, "0cdba2b8aaab69e04847f3427cc9709574112e67913a1a84b7fec3a8729faa9a");
  EXPECT_EQ(model->size_bytes, 635693775U);
  EXPECT_EQ(model->installed_bytes, 1344979489U);
  // This archive model has a url and no ollama_tag; the LLM below has the reverse.
  EXPECT_FALSE(model->ollama_tag.has_value());

  const ModelEntry* llm = find_model(*catalogue, "llm-gemma4-e2b");
  ASSERT_NE(llm, nullptr);
  EXPECT_EQ(llm->ollama_tag, "gemma4:e2b");
  EXPECT_EQ(llm->status, "untested");
  EXPECT_FALSE(llm->url.has_value());
  // Lookup is by exact spelling: the same id in capitals finds nothing and gives null.
  EXPECT_EQ(find_model(*catalogue, "LLM-GEMMA4-E2B"), nullptr);
}

TEST(ArchiveName, TakesTheLastSegmentWhenItIsAKnownArchive) {
  struct Case {
    std::string url;
    std::optional<std::string> name;
  };
  // The query and fragment are dropped, then the text after the last slash must have a known
  // ending, in either case, and keeps its spelling. So Model.TAR.BZ2?x=1#frag gives Model.TAR.BZ2,
  // while dir.zip/file leaves only file and gives nothing. A bare name without a slash counts as
  // the last segment.
  const std::vector<Case> cases = {
      {"https://host/a/b/Model.TAR.BZ2?x=1#frag", "Model.TAR.BZ2"},
      {"https://host/a/b/model.zip#x?y", "model.zip"},
      {"https://host/a/model.tbz2", std::nullopt},
      {"https://host/a/", std::nullopt},
      {"model.tar.bz2", "model.tar.bz2"},
      {"https://host/.zip", ".zip"},
      {"https://host/dir.zip/file", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_archive_name(c.url), c.name) << c.url;
}

// A small document that passes every rule; each bad case changes one thing.
Json valid_document() {
  // The tests address models by position: 0 is the stream model, 1 the final one, 2 the LLM. The
  // only tier refers to all three, so renaming or reordering one here breaks cases further down.
  return Json::parse(R"({
    "version": 1,
    "models": [
      {"id": "stream", "kind": "stt-stream", "url": "https://host/stream.tar.bz2",
       "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "size_bytes": 10, "installed_bytes": 20, "license_id": "lic", "min_ram_gb": 2},
      {"id": "final", "kind": "stt-final", "url": "https://host/final.zip",
       "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "size_bytes": 10, "installed_bytes": 20, "license_id": "lic", "min_ram_gb": 2},
      {"id": "llm", "kind": "llm", "size_bytes": 100, "ollama_tag": "tag:1", "license_id": "lic",
       "min_ram_gb": 8, "status": "tested"}
    ],
    "llm_tiers": [
      {"id": "low", "min_ram_gb": 8, "llm_model_id": "llm", "stt_final_model_id": "final",
       "stt_stream_model_id": "stream"}
    ]
  })");
}

Result<ModelCatalogue> load(const Json& document) {
  // Writing the document out as text sends it through the reader as well as the rules. Tests that
  // need exact columns or a repeated key call load_catalogue_text themselves.
  return load_catalogue_text(document.dump());
}

TEST(CatalogueValidation, SmallValidDocumentLoads) {
  auto catalogue = load(valid_document());
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_EQ(catalogue->models.size(), 3U);
}

TEST(CatalogueValidation, EachRuleFailsWithItsMessage) {
  struct Case {
    const char* rule;
    std::function<void(Json&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"1 underscore", [](Json& d) { d["models"][0]["id"] = "bad_id"; },
       "model id 'bad_id' must be non-empty and use only letters, digits, '-' and '.'"},
      {"1 empty", [](Json& d) { d["models"][0]["id"] = ""; },
       "model id '' must be non-empty and use only letters, digits, '-' and '.'"},
      {"2",
       [](Json& d) {
         // Two rules are broken on the same model; the duplicate id must be reported, not the
         // blank license_id.
         d["models"][1]["id"] = "stream";
         d["models"][1]["license_id"] = " ";
       },
       "duplicate model id 'stream'"},
      {"3", [](Json& d) { d["models"][2]["license_id"] = " \t "; }, "model 'llm' has no license_id"},
      {"4", [](Json& d) { d["models"][2]["ollama_tag"] = "   "; }, "LLM 'llm' needs an ollama_tag"},
      {"5", [](Json& d) { d["models"][2]["size_bytes"] = 0; }, "LLM 'llm' needs a size_bytes"},
      {"6", [](Json& d) { d["models"][0].erase("url"); }, "model 'stream' needs a url"},
      {"7", [](Json& d) { d["models"][0]["url"] = "HTTPS://host/stream.tar.bz2"; },
       "model 'stream': url must be https"},
      {"8", [](Json& d) { d["models"][0]["sha256"] = nullptr; }, "model 'stream' needs a sha256"},
      {"9", [](Json& d) { d["models"][0]["sha256"] = std::string(64, 'A'); },
       "model 'stream': sha256 must be 64 lowercase hex characters"},
      {"10", [](Json& d) { d["models"][0]["size_bytes"] = 0; }, "model 'stream' needs a size_bytes"},
      {"11", [](Json& d) { d["models"][0]["url"] = "https://host/stream.tbz2"; },
       "model 'stream': url must end in .tar.bz2 or .zip"},
      {"12", [](Json& d) { d["models"][1].erase("installed_bytes"); },
       "model 'final' needs installed_bytes (its size once unpacked)"},
      {"13", [](Json& d) { d["llm_tiers"].push_back(d["llm_tiers"][0]); }, "duplicate tier 'low'"},
      {"14",
       [](Json& d) {
         // Added after the 8 GB tier, 4 GB is a step down and is refused. The id is new, so the
         // duplicate check does not fire first.
         Json smaller = d["llm_tiers"][0];
         smaller["id"] = "lower";
         smaller["min_ram_gb"] = 4;
         d["llm_tiers"].push_back(smaller);
       },
       "tier 'lower': tiers must be ordered from smallest to largest min_ram_gb"},
      {"15 missing", [](Json& d) { d["llm_tiers"][0]["llm_model_id"] = "nope"; },
       "tier 'low': llm_model_id 'nope' is not in the catalogue"},
      {"15 kind", [](Json& d) { d["llm_tiers"][0]["llm_model_id"] = "final"; },
       "tier 'low': llm_model_id 'final' has the wrong kind"},
      {"16", [](Json& d) { d["llm_tiers"][0]["stt_final_model_id"] = "stream"; },
       "tier 'low': stt_final_model_id 'stream' has the wrong kind"},
      {"17", [](Json& d) { d["llm_tiers"][0]["stt_stream_model_id"] = "missing"; },
       "tier 'low': stt_stream_model_id 'missing' is not in the catalogue"},
      {"first failing field of a tier",
       [](Json& d) {
         // Both references are wrong, and the error must name stt_final_model_id, not the stream
         // field.
         d["llm_tiers"][0]["stt_final_model_id"] = "x";
         d["llm_tiers"][0]["stt_stream_model_id"] = "y";
       },
       "tier 'low': stt_final_model_id 'x' is not in the catalogue"},
      {"reserved dot", [](Json& d) { d["models"][0]["id"] = "."; },
       "model id '.' is reserved for the models folder's own layout"},
      {"reserved dot dot", [](Json& d) { d["models"][0]["id"] = ".."; },
       "model id '..' is reserved for the models folder's own layout"},
      {"reserved downloads", [](Json& d) { d["models"][0]["id"] = "downloads"; },
       "model id 'downloads' is reserved for the models folder's own layout"},
      {"reserved staging", [](Json& d) { d["models"][0]["id"] = "final.extracting"; },
       "model id 'final.extracting' is reserved for the models folder's own layout"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps earlier changes out of later ones.
    Json document = valid_document();
    c.change(document);
    auto result = load(document);
    ASSERT_FALSE(result) << c.rule;
    EXPECT_EQ(result.error(), c.message) << c.rule;
  }
}

TEST(CatalogueValidation, RulesThatLookNowhereLetDocumentsPass) {
  // Each change leaves a document that must load: a url on an LLM and an ollama_tag on a speech
  // model are not checked, unknown fields are ignored, and a version other than 1 is accepted.
  const std::vector<std::function<void(Json&)>> changes = {
      [](Json& d) { d.erase("llm_tiers"); },
      [](Json& d) { d["llm_tiers"][0]["min_vram_gb"] = nullptr; },
      [](Json& d) {
        // 8 after 8: the order rule refuses only a smaller value, so two tiers may share a floor.
        Json same = d["llm_tiers"][0];
        same["id"] = "same";
        d["llm_tiers"].push_back(same);  // equal min_ram_gb passes
      },
      [](Json& d) { d["models"][2]["url"] = "http://not-checked"; },
      [](Json& d) { d["models"][0]["ollama_tag"] = ""; },
      [](Json& d) {
        d["models"][0]["extra"] = {{"anything", true}};
      },
      [](Json& d) { d["unknown_top_level"] = 5; },
      [](Json& d) { d["version"] = 99; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    Json document = valid_document();
    changes[i](document);
    auto result = load(document);
    EXPECT_TRUE(result) << "change " << i << ": " << result.error();
  }
}

TEST(CatalogueReader, RefusesMalformedDocumentsWithAPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Lines and columns count from 1. A repeated key is reported at its closing quote: in the first
  // case the second "version" spans columns 30 to 38, hence 38. A wrong value is reported at its
  // first character, such as the minus of -1 in column 13. A missing field is known only at the
  // closing brace, here column 14, and trailing text is reported at its first character, the x in
  // column 30. Text that ends early gives the last column read, 26.
  const std::vector<Case> cases = {
      {R"({"version": 1, "models": [], "version": 2})", "models.json: duplicate field `version` at line 1 column 38"},
      {"{\"version\": 1,\n \"models\": [{\"id\": \"a\", \"id\": \"b\"}]}",
       "models.json: duplicate field `id` at line 2 column 28"},
      {R"({"models": []})", "models.json: missing field `version` at line 1 column 14"},
      {R"({"version": 1})", "models.json: missing field `models` at line 1 column 14"},
      {R"({"version": 1, "models": ["x"]})",
       "models.json: invalid type: string \"x\", expected struct ModelEntry at line 1 column 27"},
      {R"({"version": 1, "models": [], "llm_tiers": [7]})",
       "models.json: invalid type: integer `7`, expected struct TierEntry at line 1 column 44"},
      {R"({"version": -1, "models": []})",
       "models.json: invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version": 1.5, "models": []})",
       "models.json: invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
      {R"({"version": 1, "models": []} x)", "models.json: trailing characters at line 1 column 30"},
      {R"({"version": 1, "models": [)", "models.json: EOF while parsing a value at line 1 column 26"},
      {R"([])", "models.json: invalid type: a sequence, expected struct ModelCatalogue at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto result = load_catalogue_text(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.message) << c.text;
  }
}

TEST(CatalogueReader, RefusesWrongFieldValues) {
  struct Case {
    std::function<void(Json&)> change;
    // Only the start is compared, since the position at the end of the message depends on how
    // dump() lays out the text.
    std::string starts_with;
  };
  // 4294967296 is 2^32, one more than a u32 can hold. Null is not the same as absent: notes and
  // llm_tiers may be left out, but null is refused for both.
  const std::vector<Case> cases = {
      {[](Json& d) { d["models"][0]["kind"] = "tts"; }, "models.json: unknown variant `tts`"},
      {[](Json& d) { d["models"][0]["notes"] = nullptr; }, "models.json: invalid type: null, expected a string"},
      {[](Json& d) { d["models"][0].erase("license_id"); }, "models.json: missing field `license_id`"},
      {[](Json& d) { d["models"][0]["min_ram_gb"] = 4294967296ULL; },
       "models.json: invalid value: integer `4294967296`"},
      {[](Json& d) { d["models"][0]["size_bytes"] = "10"; }, "models.json: invalid type: string \"10\", expected u64"},
      {[](Json& d) { d["llm_tiers"][0].erase("stt_stream_model_id"); },
       "models.json: missing field `stt_stream_model_id`"},
      {[](Json& d) { d["llm_tiers"] = nullptr; }, "models.json: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    Json document = valid_document();
    c.change(document);
    auto result = load(document);
    ASSERT_FALSE(result) << c.starts_with;
    EXPECT_TRUE(result.error().starts_with(c.starts_with)) << result.error();
  }
}

TEST(CatalogueReader, NullableFieldsAcceptNullAndNotesDefaultToEmpty) {
  Json document = valid_document();
  // These fields take null as no value, unlike notes, where null is refused. The small document
  // has no notes at all, so that field comes back as empty text.
  document["models"][2]["url"] = nullptr;
  document["models"][2]["status"] = nullptr;
  auto catalogue = load(document);
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_FALSE(catalogue->models[2].status.has_value());
  EXPECT_EQ(catalogue->models[2].notes, "");
}

}  // namespace
}  // namespace tuvo::models
