/*
 * Turns the catalogue's JSON text into a ModelCatalogue in two passes. Reading walks the tree from
 * parse_strict_json through read_catalogue and the readers below it, and stops at the first
 * failure, whose message ends with a position. Validation then works on the typed values, so its
 * messages name models and tiers instead of positions. load_catalogue runs both passes on each
 * call and caches nothing, so a pointer from find_model belongs to the caller's own copy. The only
 * shared state is the test text, which has to be set before other threads read it.
 */
#include "models/catalogue.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "base/format.h"
#include "models/strict_json.h"

namespace tuvo::models {

// Gives the same three spellings that read_kind accepts, so a kind written out reads back as
// itself.
std::string_view kind_text(ModelKind kind) {
  switch (kind) {
    case ModelKind::SttStream: return "stt-stream";
    case ModelKind::SttFinal: return "stt-final";
    case ModelKind::Llm: return "llm";
  }
  // Reached only by a value outside the enumeration, as the switch returns for each named kind.
  return "llm";
}

namespace {

using Type = JsonNode::Type;

// Words an error's "found" part, with the value itself for scalars. Numbers are sorted by
// spelling, not by value: `3` is an integer, while `3.0` and `3e0` are floating point.
std::string describe(const JsonNode& node) {
  switch (node.type) {
    case Type::Null: return "null";
    case Type::Boolean: return format("boolean `{}`", node.boolean ? "true" : "false");
    case Type::Number:
      if (node.text.find_first_of(".eE") != std::string::npos) return format("floating point `{}`", node.text);
      return format("integer `{}`", node.text);
    case Type::String: return format("string \"{}\"", node.text);
    case Type::Array: return "a sequence";
    case Type::Object: return "a map";
  }
  return "a value";
}

// For the string "8" where a u32 belongs, the message starts with: invalid type: string "8",
// expected u32.
Err<std::string> wrong_type(const JsonNode& node, std::string_view expected) {
  return fail(format("invalid type: {}, expected {} {}", describe(node), expected, at_position(node.start)));
}

// The fields of one object, read by name; unknown keys are never looked at.
class Fields {
 public:
  // Only a reference is kept, so the node must outlive this object.
  explicit Fields(const JsonNode& object) : object_(object) {}

  // A missing key has no place of its own, so the error points at the object's end. A null counts
  // as present here and is refused later by the reader's type check.
  Result<const JsonNode*> required(std::string_view key) const {
    const JsonNode* node = object_.member(key);
    if (node == nullptr) return fail(format("missing field `{}` {}", key, at_position(object_.end)));
    return node;
  }
  // Treats an explicit null like an absent key, so a url of null leaves the field empty instead of
  // failing.
  [[nodiscard]] const JsonNode* optional(std::string_view key) const {
    const JsonNode* node = object_.member(key);
    return node == nullptr || node->type == Type::Null ? nullptr : node;
  }

 private:
  const JsonNode& object_;
};

Result<std::string> read_text(const JsonNode& node) {
  if (node.type != Type::String) return wrong_type(node, "a string");
  return node.text;
}

// Reads a whole, non-negative number that fits the type; `name` serves only the messages. The
// range check is from_chars': as u32, 4294967295 is read and 4294967296 is refused.
template <class Unsigned>
Result<Unsigned> read_unsigned(const JsonNode& node, std::string_view name) {
  if (node.type != Type::Number) return wrong_type(node, name);
  const std::string& literal = node.text;
  // A fraction or exponent is a wrong type even when the value is whole, as in `8.0`.
  if (literal.find_first_of(".eE") != std::string::npos) return wrong_type(node, name);
  if (literal.starts_with('-')) {
    // from_chars takes no minus sign for unsigned types, so negatives are settled before it.
    // Negative zero still equals zero and is let through.
    if (literal == "-0") return Unsigned{0};
    return fail(format("invalid value: integer `{}`, expected {} {}", literal, name, at_position(node.start)));
  }
  Unsigned value = 0;
  auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // Comparing `end` as well makes sure the whole literal was used, not just its leading digits.
  if (error != std::errc() || end != literal.data() + literal.size()) {
    return fail(format("invalid value: integer `{}`, expected {} {}", literal, name, at_position(node.start)));
  }
  return value;
}

Result<uint32_t> read_u32(const JsonNode& node) {
  return read_unsigned<uint32_t>(node, "u32");
}
Result<uint64_t> read_u64(const JsonNode& node) {
  return read_unsigned<uint64_t>(node, "u64");
}

// Looks the key up, converts it with `read` and writes `out` only when both succeed, so a failure
// leaves the target as it was.
template <class T, class Read>
Status read_required(const Fields& fields, std::string_view key, T& out, Read read) {
  auto node = fields.required(key);
  if (!node) return Err{node.error()};
  auto value = read(**node);
  if (!value) return Err{value.error()};
  out = std::move(*value);
  return {};
}

// An absent or null key succeeds and leaves `out` alone, which is empty in a fresh entry. A value
// that is present but of the wrong type still fails.
template <class T, class Read>
Status read_optional(const Fields& fields, std::string_view key, std::optional<T>& out, Read read) {
  const JsonNode* node = fields.optional(key);
  if (node == nullptr) return {};
  auto value = read(*node);
  if (!value) return Err{value.error()};
  out = std::move(*value);
  return {};
}

// The match is case-sensitive. A value that is not a string gets the type error, an unknown string
// the list of accepted spellings.
Result<ModelKind> read_kind(const JsonNode& node) {
  if (node.type != Type::String) return wrong_type(node, "enum ModelKind");
  if (node.text == "stt-stream") return ModelKind::SttStream;
  if (node.text == "stt-final") return ModelKind::SttFinal;
  if (node.text == "llm") return ModelKind::Llm;
  return fail(format("unknown variant `{}`, expected one of `stt-stream`, `stt-final`, `llm` {}", node.text,
                     at_position(node.start)));
}

// Leaves the enclosing function with the error when the expression fails, so it fits only
// functions whose result can be made from an Err. The do-while makes it one statement that takes a
// semicolon.
#define TUVO_TRY(expression)                                                \
  do {                                                                      \
    if (auto status_ = (expression); !status_) return Err{status_.error()}; \
  } while (false)

// Fields are read in this fixed order, not the document's, so of several faults the first one in
// this order is reported.
Result<ModelEntry> read_model(const JsonNode& node) {
  if (node.type != Type::Object) return wrong_type(node, "struct ModelEntry");
  Fields fields(node);
  ModelEntry model;
  TUVO_TRY(read_required(fields, "id", model.id, read_text));
  TUVO_TRY(read_required(fields, "kind", model.kind, read_kind));
  TUVO_TRY(read_optional(fields, "url", model.url, read_text));
  TUVO_TRY(read_optional(fields, "sha256", model.sha256, read_text));
  TUVO_TRY(read_optional(fields, "size_bytes", model.size_bytes, read_u64));
  TUVO_TRY(read_optional(fields, "installed_bytes", model.installed_bytes, read_u64));
  TUVO_TRY(read_required(fields, "license_id", model.license_id, read_text));
  TUVO_TRY(read_required(fields, "min_ram_gb", model.min_ram_gb, read_u32));
  TUVO_TRY(read_optional(fields, "ollama_tag", model.ollama_tag, read_text));
  TUVO_TRY(read_optional(fields, "status", model.status, read_text));
  // Notes may be left out and then stay empty, but the lookup bypasses Fields::optional, so a null
  // reaches read_text and is refused.
  if (const JsonNode* notes = node.member("notes"); notes != nullptr) {
    auto text = read_text(*notes);
    if (!text) return Err{text.error()};
    model.notes = std::move(*text);
  }
  return model;
}

// Only min_vram_gb may be missing. Whether the three model ids exist and have the right kind is
// checked later, in validate_tier_reference.
Result<TierEntry> read_tier(const JsonNode& node) {
  if (node.type != Type::Object) return wrong_type(node, "struct TierEntry");
  Fields fields(node);
  TierEntry tier;
  TUVO_TRY(read_required(fields, "id", tier.id, read_text));
  TUVO_TRY(read_required(fields, "min_ram_gb", tier.min_ram_gb, read_u32));
  TUVO_TRY(read_optional(fields, "min_vram_gb", tier.min_vram_gb, read_u32));
  TUVO_TRY(read_required(fields, "llm_model_id", tier.llm_model_id, read_text));
  TUVO_TRY(read_required(fields, "stt_final_model_id", tier.stt_final_model_id, read_text));
  TUVO_TRY(read_required(fields, "stt_stream_model_id", tier.stt_stream_model_id, read_text));
  return tier;
}

// One bad element fails the whole list. The document's order is kept, which the tier ordering rule
// in validate_catalogue depends on.
template <class T, class Read>
Result<std::vector<T>> read_list(const JsonNode& node, Read read) {
  if (node.type != Type::Array) return wrong_type(node, "a sequence");
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    auto value = read(item);
    if (!value) return Err{value.error()};
    out.push_back(std::move(*value));
  }
  return out;
}

Result<ModelCatalogue> read_catalogue(const JsonNode& node) {
  if (node.type != Type::Object) return wrong_type(node, "struct ModelCatalogue");
  Fields fields(node);
  ModelCatalogue catalogue;
  TUVO_TRY(read_required(fields, "version", catalogue.version, read_u32));
  TUVO_TRY(read_required(fields, "models", catalogue.models,
                         [](const JsonNode& list) { return read_list<ModelEntry>(list, read_model); }));
  // Without this key the catalogue simply has no tiers; a null is not the same and fails in
  // read_list as a wrong type.
  if (const JsonNode* tiers = node.member("llm_tiers"); tiers != nullptr) {
    auto list = read_list<TierEntry>(*tiers, read_tier);
    if (!list) return Err{list.error()};
    catalogue.llm_tiers = std::move(*list);
  }
  return catalogue;
}

#undef TUVO_TRY

// ASCII only, and without slash, underscore or space, so an id stays a single path component.
bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Also true for empty text, so the callers need no separate test for it. The range from tab to
// carriage return covers the line breaks, vertical tab and form feed.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Capitals are refused.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Ids become folder names beside "downloads" and the "<id>.extracting" staging folders, so
// none may be a path step or take one of those names.
bool collides_with_layout(std::string_view id) {
  // For instance, a model `a.extracting` would live in the very folder where model `a` is
  // unpacked.
  return id == "." || id == ".." || id == "downloads" || id.ends_with(".extracting");
}

// `seen` gathers the ids across calls and must start empty for each catalogue. The id is checked
// first because the later messages quote it.
Status validate_model(const ModelEntry& model, std::set<std::string>& seen) {
  const std::string& id = model.id;
  if (id.empty() || !std::all_of(id.begin(), id.end(), is_id_byte)) {
    return fail(format("model id '{}' must be non-empty and use only letters, digits, '-' and '.'", id));
  }
  if (collides_with_layout(id)) {
    return fail(format("model id '{}' is reserved for the models folder's own layout", id));
  }
  // insert reports false when the id was already there, so testing and recording are one step.
  if (!seen.insert(id).second) return fail(format("duplicate model id '{}'", id));
  if (is_blank(model.license_id)) return fail(format("model '{}' has no license_id", id));
  // Language models leave here after their own two checks; url, sha256 and installed_bytes are not
  // required of them.
  if (model.kind == ModelKind::Llm) {
    if (!model.ollama_tag || is_blank(*model.ollama_tag)) return fail(format("LLM '{}' needs an ollama_tag", id));
    // value_or(0) makes an absent size and a size of zero fail alike.
    if (model.size_bytes.value_or(0) == 0) return fail(format("LLM '{}' needs a size_bytes", id));
    return {};
  }
  if (!model.url) return fail(format("model '{}' needs a url", id));
  if (!model.url->starts_with("https://")) return fail(format("model '{}': url must be https", id));
  if (!model.sha256) return fail(format("model '{}' needs a sha256", id));
  if (!is_lower_hex_digest(*model.sha256)) {
    return fail(format("model '{}': sha256 must be 64 lowercase hex characters", id));
  }
  if (model.size_bytes.value_or(0) == 0) return fail(format("model '{}' needs a size_bytes", id));
  // download_model_task derives the archive's file name with the same function, so an address
  // accepted here yields a name there.
  if (!extract_archive_name(*model.url)) return fail(format("model '{}': url must end in .tar.bz2 or .zip", id));
  if (model.installed_bytes.value_or(0) == 0) {
    return fail(format("model '{}' needs installed_bytes (its size once unpacked)", id));
  }
  return {};
}

// `field` only names the culprit in the message. A tier whose llm_model_id names an stt-final
// model is found but fails for the wrong kind.
Status validate_tier_reference(const ModelCatalogue& catalogue, const TierEntry& tier, std::string_view field,
                               const std::string& model_id, ModelKind kind) {
  const ModelEntry* model = find_model(catalogue, model_id);
  if (model == nullptr) return fail(format("tier '{}': {} '{}' is not in the catalogue", tier.id, field, model_id));
  if (model->kind != kind) return fail(format("tier '{}': {} '{}' has the wrong kind", tier.id, field, model_id));
  return {};
}

}  // namespace

// Syntax errors and wrongly shaped documents get the same prefix, so callers cannot tell the two
// apart by it.
Result<ModelCatalogue> parse_catalogue(std::string_view text) {
  auto document = parse_strict_json(text);
  if (!document) return fail(format("models.json: {}", document.error()));
  auto catalogue = read_catalogue(*document);
  if (!catalogue) return fail(format("models.json: {}", catalogue.error()));
  return catalogue;
}

// Models are checked before tiers, so a tier is only compared with entries that have passed their
// own rules. An empty catalogue passes.
Status validate_catalogue(const ModelCatalogue& catalogue) {
  std::set<std::string> model_ids;
  for (const auto& model : catalogue.models) {
    if (auto status = validate_model(model, model_ids); !status) return status;
  }
  std::set<std::string> tier_ids;
  uint32_t running_min = 0;
  for (const auto& tier : catalogue.llm_tiers) {
    if (!tier_ids.insert(tier.id).second) return fail(format("duplicate tier '{}'", tier.id));
    // Equal minimums are allowed: 8, 16, 16 passes, while 16, 8 fails at the second tier. Starting
    // from 0 lets the first tier through whatever its value.
    if (tier.min_ram_gb < running_min) {
      return fail(format("tier '{}': tiers must be ordered from smallest to largest min_ram_gb", tier.id));
    }
    running_min = tier.min_ram_gb;
    if (auto s = validate_tier_reference(catalogue, tier, "llm_model_id", tier.llm_model_id, ModelKind::Llm); !s) {
      return s;
    }
    if (auto s = validate_tier_reference(catalogue, tier, "stt_final_model_id", tier.stt_final_model_id,
                                         ModelKind::SttFinal);
        !s) {
      return s;
    }
    if (auto s = validate_tier_reference(catalogue, tier, "stt_stream_model_id", tier.stt_stream_model_id,
                                         ModelKind::SttStream);
        !s) {
      return s;
    }
  }
  return {};
}

// A validation message is passed on as it is, without the "models.json: " prefix that
// parse_catalogue adds.
Result<ModelCatalogue> load_catalogue_text(std::string_view text) {
  auto catalogue = parse_catalogue(text);
  if (!catalogue) return catalogue;
  if (auto status = validate_catalogue(*catalogue); !status) return Err{status.error()};
  return catalogue;
}

namespace {

// Written once before any thread starts and only read afterwards.
std::optional<std::string>& test_catalogue() {
  // Built on the first call, and access takes no lock, so a write while another thread reads would
  // be a data race.
  static std::optional<std::string> text;
  return text;
}

}  // namespace

void set_test_catalogue(std::string text) {
  test_catalogue() = std::move(text);
}

Result<ModelCatalogue> load_catalogue() {
  // The test is whether a text was set, not whether it has content: an empty test text is still
  // used and not replaced by the embedded one.
  if (const auto& text = test_catalogue()) return load_catalogue_text(*text);
  return load_catalogue_text(embedded_catalogue_text());
}

// Returns null when no id matches. The pointer leads into `catalogue.models`, so it ends with that
// catalogue or when its vector reallocates.
const ModelEntry* find_model(const ModelCatalogue& catalogue, std::string_view id) {
  for (const auto& model : catalogue.models) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

std::optional<std::string> extract_archive_name(std::string_view url) {
  // npos is the largest size_t, so the minimum is the earlier of the two marks, or the whole text
  // when neither occurs. From `a/Model.ZIP?x=1#y` this keeps `a/Model.ZIP`, and the name becomes
  // `Model.ZIP`.
  std::string_view address = url.substr(0, std::min(url.find('?'), url.find('#')));
  size_t slash = address.rfind('/');
  std::string_view name = slash == std::string_view::npos ? address : address.substr(slash + 1);
  // An address that ends in a slash has no file name.
  if (name.empty()) return std::nullopt;
  // The lowered copy serves only the suffix test; the name returned keeps its own capitals.
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower.ends_with(".tar.bz2") || lower.ends_with(".zip")) return std::string(name);
  return std::nullopt;
}

}  // namespace tuvo::models
