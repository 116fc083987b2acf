#pragma once
// The model catalogue: every model the app knows and the tiers that pick models per class of
// machine. The document is compiled in; each call parses and validates a fresh copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tuvo::models {

enum class ModelKind { SttStream, SttFinal, Llm };

std::string_view kind_text(ModelKind kind);

struct ModelEntry {
  std::string id;
  ModelKind kind = ModelKind::Llm;
  std::optional<std::string> url;
  std::optional<std::string> sha256;
  std::optional<uint64_t> size_bytes;
  std::optional<uint64_t> installed_bytes;
  std::string license_id;
  uint32_t min_ram_gb = 0;
  std::optional<std::string> ollama_tag;
  std::optional<std::string> status;
  std::string notes;
};

struct TierEntry {
  std::string id;
  uint32_t min_ram_gb = 0;
  std::optional<uint32_t> min_vram_gb;
  std::string llm_model_id;
  std::string stt_final_model_id;
  std::string stt_stream_model_id;
};

struct ModelCatalogue {
  uint32_t version = 0;
  std::vector<ModelEntry> models;
  std::vector<TierEntry> llm_tiers;
};

// The embedded document, parsed and validated. Failures: "models.json: {}" for a document the
// reader refuses, else the message of the first validation rule that fails.
Result<ModelCatalogue> load_catalogue();

// The same for any text (tests feed bad documents through it).
Result<ModelCatalogue> load_catalogue_text(std::string_view text);

// Reading only, under the strict rules (duplicate keys, missing fields, wrong types refused).
Result<ModelCatalogue> parse_catalogue(std::string_view text);
// The validation rules, in their order; the first failure's message.
Status validate_catalogue(const ModelCatalogue& catalogue);

// The embedded text itself.
std::string_view embedded_catalogue_text();

// Makes `load_catalogue` read this text instead of the embedded one. Only the end-to-end tests'
// build of the executable calls it, once, before any thread starts; the released one never does.
void set_test_catalogue(std::string text);

// The entry whose id equals `id` byte for byte.
const ModelEntry* find_model(const ModelCatalogue& catalogue, std::string_view id);

// The archive's file name from a download address: the last path segment when it ends in
// ".tar.bz2" or ".zip" (any case), else nothing.
std::optional<std::string> extract_archive_name(std::string_view url);

}  // namespace tuvo::models
