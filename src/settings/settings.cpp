/*
 * Turns the stored or submitted JSON settings document into a Settings value and back. Reading
 * takes two passes: parse_settings checks types, integer width and mode names and stops at the
 * first wrong one, then normalize_settings brings the accepted values into range. load_settings
 * runs both and keeps the defaults when the first one fails. save_settings writes what it is given
 * without normalising it, so a caller that takes outside input has to run normalize_settings
 * before saving.
 */
#include "settings/settings.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/format.h"
#include "shell/log.h"
#include "store/stored_value.h"
#include "store/text.h"

namespace tuvo {
namespace {

// Numbers outside these ranges are pulled to the nearest limit by normalize_settings, not
// rejected: a threshold of 100 becomes 250 and a timeout of 600 becomes 120.
constexpr uint32_t kMinThreshold = 250;
constexpr uint32_t kMaxThreshold = 900;
constexpr uint32_t kMinTimeout = 5;
constexpr uint32_t kMaxTimeout = 120;
constexpr size_t kDeviceChars = 200;
constexpr size_t kModelIdChars = 100;

// A group or document as an object, or its array form (members in declaration order).
class Members {
 public:
  Members(const Json& value, std::initializer_list<std::string_view> names) : value_(value), names_(names) {}

  // In the array form a field's position comes from its place in names_. With the names mode,
  // threshold_ms, chord and the array ["chord", 400], threshold_ms is index 1 and gives 400, while
  // chord is index 2, past the end, and counts as absent. A null pointer means absent; a stored
  // JSON null comes back as a real pointer, and the readers treat the two differently.
  [[nodiscard]] const Json* find(std::string_view name) const {
    if (value_.is_object()) {
      auto it = value_.find(std::string(name));
      return it == value_.end() ? nullptr : &*it;
    }
    size_t index = 0;
    for (auto n : names_) {
      if (n == name) break;
      ++index;
    }
    return index < value_.size() ? &value_[index] : nullptr;
  }

 private:
  // Borrowed, not copied: the document must outlive this object and the pointers find returns,
  // which point into it.
  const Json& value_;
  std::vector<std::string_view> names_;
};

bool is_record(const Json& value) {
  return value.is_object() || value.is_array();
}

// Like the other readers here, succeeds and leaves `out` untouched when the field is absent, which
// is how a default survives.
Status read_bool(const Json* field, std::string_view name, bool& out) {
  if (field == nullptr) return {};
  if (!field->is_boolean()) return fail(format("invalid type for `{}`: expected a boolean", name));
  out = field->get<bool>();
  return {};
}

Status read_u32(const Json* field, std::string_view name, uint32_t& out) {
  if (field == nullptr) return {};
  // Only integers written without fraction or exponent are numbers of this kind: 400.0 and
  // 4e2 arrive as floats.
  if (field->is_number_unsigned() && field->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    out = static_cast<uint32_t>(field->get<uint64_t>());
    return {};
  }
  // is_number_integer also holds for unsigned values, so the second test leaves the signed ones. A
  // signed 400 is accepted; -1 falls through to the error.
  if (field->is_number_integer() && !field->is_number_unsigned()) {
    auto v = field->get<int64_t>();
    if (v >= 0 && v <= std::numeric_limits<uint32_t>::max()) {
      out = static_cast<uint32_t>(v);
      return {};
    }
  }
  return fail(format("invalid value for `{}`: expected an unsigned 32-bit integer", name));
}

Status read_text(const Json* field, std::string_view name, std::string& out) {
  if (field == nullptr) return {};
  if (!field->is_string()) return fail(format("invalid type for `{}`: expected a string", name));
  out = field->get<std::string>();
  return {};
}

// Three outcomes: an absent field keeps what `out` held, null clears it, a string replaces it. In
// read_text null is a type error instead.
Status read_optional_text(const Json* field, std::string_view name, std::optional<std::string>& out) {
  if (field == nullptr) return {};
  if (field->is_null()) {
    out.reset();
    return {};
  }
  if (!field->is_string()) return fail(format("invalid type for `{}`: expected a string or null", name));
  out = field->get<std::string>();
  return {};
}

Status read_mode(const Json* field, SummonMode& out) {
  if (field == nullptr) return {};
  if (field->is_string()) {
    const auto& text = field->get_ref<const std::string&>();
    if (text == "longpress-y") {
      out = SummonMode::LongpressY;
      return {};
    }
    if (text == "chord") {
      out = SummonMode::Chord;
      return {};
    }
  }
  return fail(format("unknown variant {}, expected `longpress-y` or `chord`", field->dump()));
}

// A present group must be a record; null is a type error.
Result<const Json*> group(const Members& document, std::string_view name) {
  const Json* value = document.find(name);
  // Absence is a success that holds a null pointer, so callers test the result for an error first
  // and the pointer second.
  if (value == nullptr) return static_cast<const Json*>(nullptr);
  if (!is_record(*value)) return fail(format("invalid type for `{}`: expected an object", name));
  return value;
}

// Returns the error from the enclosing function, whose return type must therefore be constructible
// from Err. `expr` is evaluated once, and the do/while makes the macro a single statement.
#define TUVO_TRY(expr)                         \
  do {                                         \
    auto status_ = (expr);                     \
    if (!status_) return Err{status_.error()}; \
  } while (false)

// Trims, keeps the first `limit` characters (not trimmed again), empty becomes nothing.
void normalize_optional_text(std::optional<std::string>& value, size_t limit) {
  if (!value) return;
  auto chars = text::decode_utf8(*value);
  auto trimmed = text::trim(chars);
  if (trimmed.size() > limit) trimmed = trimmed.substr(0, limit);
  if (trimmed.empty()) {
    value.reset();
  } else {
    value = text::encode_utf8(trimmed);
  }
}

Json optional_text_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string_view summon_mode_text(SummonMode mode) {
  return mode == SummonMode::Chord ? "chord" : "longpress-y";
}

std::string_view summon_mode_variant_name(SummonMode mode) {
  return mode == SummonMode::Chord ? "Chord" : "LongpressY";
}

Result<Settings> parse_settings(const Json& value) {
  if (!is_record(value)) return fail("invalid type: expected a settings object");
  Settings out;
  // The order of these names, and of those in each group below, is the layout of the array form.
  // Reordering them or inserting one in the middle would assign stored array items to the wrong
  // fields; a new name belongs at the end.
  Members document(value, {"summon", "finalPass", "microphone", "llm", "appearance"});

  auto summon = group(document, "summon");
  if (!summon) return Err{summon.error()};
  if (*summon != nullptr) {
    Members fields(**summon, {"mode", "threshold_ms", "chord"});
    TUVO_TRY(read_mode(fields.find("mode"), out.summon.mode));
    TUVO_TRY(read_u32(fields.find("threshold_ms"), "threshold_ms", out.summon.threshold_ms));
    TUVO_TRY(read_text(fields.find("chord"), "chord", out.summon.chord));
  }
  auto final_pass = group(document, "finalPass");
  if (!final_pass) return Err{final_pass.error()};
  if (*final_pass != nullptr) {
    Members fields(**final_pass, {"enabled", "timeout_seconds"});
    TUVO_TRY(read_bool(fields.find("enabled"), "enabled", out.final_pass.enabled));
    TUVO_TRY(read_u32(fields.find("timeout_seconds"), "timeout_seconds", out.final_pass.timeout_seconds));
  }
  auto microphone = group(document, "microphone");
  if (!microphone) return Err{microphone.error()};
  if (*microphone != nullptr) {
    Members fields(**microphone, {"device"});
    TUVO_TRY(read_optional_text(fields.find("device"), "device", out.microphone.device));
  }
  auto llm = group(document, "llm");
  if (!llm) return Err{llm.error()};
  if (*llm != nullptr) {
    Members fields(**llm, {"model_id"});
    TUVO_TRY(read_optional_text(fields.find("model_id"), "model_id", out.llm.model_id));
  }
  auto appearance = group(document, "appearance");
  if (!appearance) return Err{appearance.error()};
  if (*appearance != nullptr) {
    Members fields(**appearance, {"animations"});
    TUVO_TRY(read_bool(fields.find("animations"), "animations", out.appearance.animations));
  }
  return out;
}

void normalize_settings(Settings& settings) {
  settings.summon.threshold_ms = std::clamp(settings.summon.threshold_ms, kMinThreshold, kMaxThreshold);
  settings.final_pass.timeout_seconds = std::clamp(settings.final_pass.timeout_seconds, kMinTimeout, kMaxTimeout);
  normalize_optional_text(settings.microphone.device, kDeviceChars);
  normalize_optional_text(settings.llm.model_id, kModelIdChars);
  auto chord = text::decode_utf8(settings.summon.chord);
  auto trimmed = text::trim(chord);
  settings.summon.chord = trimmed.empty() ? std::string(kDefaultChord) : text::encode_utf8(trimmed);
}

// These key names have to match the ones parse_settings looks up, finalPass in mixed case
// included: a key renamed on one side alone would read as absent and take its default without an
// error.
Json settings_to_json(const Settings& settings) {
  Json out = Json::object();
  out["summon"] = Json::object();
  out["summon"]["mode"] = summon_mode_text(settings.summon.mode);
  out["summon"]["threshold_ms"] = settings.summon.threshold_ms;
  out["summon"]["chord"] = settings.summon.chord;
  out["finalPass"] = Json::object();
  out["finalPass"]["enabled"] = settings.final_pass.enabled;
  out["finalPass"]["timeout_seconds"] = settings.final_pass.timeout_seconds;
  out["microphone"] = Json::object();
  out["microphone"]["device"] = optional_text_json(settings.microphone.device);
  out["llm"] = Json::object();
  out["llm"]["model_id"] = optional_text_json(settings.llm.model_id);
  out["appearance"] = Json::object();
  out["appearance"]["animations"] = settings.appearance.animations;
  return out;
}

std::string serialize_settings(const Settings& settings) {
  return settings_to_json(settings).dump();
}

Settings load_settings(shell::App& app) {
  Settings settings;
  if (auto stored = read_stored_value(app, kSettingsFile, kSettingsKey)) {
    // The parsed value replaces the defaults as a whole, so a document that fails halfway leaves
    // no mix of stored and default fields.
    if (auto parsed = parse_settings(*stored)) settings = std::move(*parsed);
  }
  normalize_settings(settings);
  log::info(kSettingsLogTarget, "settings loaded: summon mode {}, threshold {} ms",
            summon_mode_variant_name(settings.summon.mode), settings.summon.threshold_ms);
  return settings;
}

Status save_settings(shell::App& app, const Settings& settings) {
  // The check tells save_stored_value whether the value being replaced can still be parsed; if it
  // cannot, the old file is copied aside first.
  return save_stored_value(app, kSettingsFile, kSettingsKey, settings_to_json(settings),
                           [](const Json& stored) { return parse_settings(stored).ok(); });
}

}  // namespace tuvo
