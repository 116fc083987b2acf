#pragma once
// The user's settings: one document of five groups, held in memory in SettingsState and stored
// in "settings.json" under the key "settings".

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"

namespace tuvo {

inline constexpr std::string_view kDefaultChord = "CommandOrControl+Shift+Y";
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kSettingsKey = "settings";
inline constexpr std::string_view kSettingsLogTarget = "app_lib::settings";

enum class SummonMode { LongpressY, Chord };

// "longpress-y" / "chord".
std::string_view summon_mode_text(SummonMode mode);
// "LongpressY" / "Chord", as log lines name them.
std::string_view summon_mode_variant_name(SummonMode mode);

struct Summon {
  SummonMode mode = SummonMode::LongpressY;
  uint32_t threshold_ms = 400;
  std::string chord = std::string(kDefaultChord);
  bool operator==(const Summon&) const = default;
};

struct FinalPassSettings {
  bool enabled = true;
  uint32_t timeout_seconds = 20;
  bool operator==(const FinalPassSettings&) const = default;
};

struct MicrophoneSettings {
  std::optional<std::string> device;
  bool operator==(const MicrophoneSettings&) const = default;
};

struct LlmSettings {
  std::optional<std::string> model_id;
  bool operator==(const LlmSettings&) const = default;
};

struct AppearanceSettings {
  bool animations = true;
  bool operator==(const AppearanceSettings&) const = default;
};

struct Settings {
  Summon summon;
  FinalPassSettings final_pass;
  MicrophoneSettings microphone;
  LlmSettings llm;
  AppearanceSettings appearance;
  bool operator==(const Settings&) const = default;
};

// Reads a stored or submitted value. One field of the wrong type, a null group, or a value that
// is not an object (or the array form) fails the whole read. Missing parts take the defaults.
Result<Settings> parse_settings(const Json& value);
// Clamps the numbers, trims and cuts the texts, and puts back the default chord when empty.
void normalize_settings(Settings& settings);
// Groups and fields in declaration order, for answers and `settings:changed`.
Json settings_to_json(const Settings& settings);
std::string serialize_settings(const Settings& settings);

// The settings as start-up reads them: the stored document, or the defaults when anything about
// it is wrong; normalised; logged. Never fails and writes nothing.
Settings load_settings(shell::App& app);
// Stores the whole document in "settings.json" at once; a failure leaves the file as it was.
Status save_settings(shell::App& app, const Settings& settings);

struct SettingsState {
  // Guards `settings`; held only to copy or replace it.
  mutable std::mutex mutex;
  Settings settings;
  // Held across "apply the summon keys, save, replace" by every writer (the settings commands,
  // the keyboard-permission watcher, each try of the keys' start), so two changes never
  // interleave.
  std::mutex change_mutex;

  explicit SettingsState(Settings initial = {}) : settings(std::move(initial)) {}

  [[nodiscard]] Settings get() const {
    std::lock_guard lock(mutex);
    return settings;
  }
  void replace(Settings next) {
    std::lock_guard lock(mutex);
    settings = std::move(next);
  }
};

}  // namespace tuvo
