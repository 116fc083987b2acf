#pragma once
// What the store writer saves in each round, and how a test tells from a stored document which
// round it holds. Every field of a round's value is derived from the round number, so a
// document holding parts of two rounds maps to no round at all.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "savings/savings.h"
#include "settings/settings.h"
#include "vocabulary/vocabulary.h"

namespace tuvo::test {

inline Settings settings_of_round(uint64_t round) {
  Settings settings;
  settings.summon.mode = round % 2 == 0 ? SummonMode::LongpressY : SummonMode::Chord;
  settings.summon.threshold_ms = static_cast<uint32_t>(250 + round % 651);
  settings.summon.chord = "Alt+" + std::string(1, static_cast<char>('A' + round % 26));
  settings.final_pass.enabled = round % 3 != 0;
  settings.final_pass.timeout_seconds = static_cast<uint32_t>(5 + round % 116);
  settings.microphone.device = "device " + std::to_string(round) + " " + std::string(round % 150, 'd');
  settings.llm.model_id = "model-" + std::to_string(round);
  settings.appearance.animations = round % 5 != 0;
  return settings;
}

inline vocabulary::Words words_of_round(uint64_t round) {
  vocabulary::Words words;
  for (uint64_t i = 0; i <= round % 200; ++i) words.push_back("w" + std::to_string(round) + "-" + std::to_string(i));
  return words;
}

inline Json setup_state_of_round(uint64_t round) {
  Json steps = Json::array();
  for (uint64_t i = 0; i < round % 50; ++i) steps.push_back(round);
  return {{"round", round}, {"steps", steps}, {"note", std::string(round % 400, 'n')}};
}

inline std::pair<int32_t, int32_t> position_of_round(uint64_t round) {
  return {static_cast<int32_t>(round), static_cast<int32_t>(round % 1000)};
}

// The savings writer records one prompt per round, stamped with the round.
inline void record_round(savings::Savings& history, uint64_t round) {
  savings::record_prompt(history, static_cast<uint32_t>(10 + round % 1000), static_cast<uint32_t>(round % 7), round);
}

// The round a document holds, or nothing when it is not wholly one round's value.
inline std::optional<uint64_t> round_of_settings(const Json& stored) {
  auto settings = parse_settings(stored);
  if (!settings || !settings->microphone.device) return std::nullopt;
  const auto& device = *settings->microphone.device;
  if (!device.starts_with("device ")) return std::nullopt;
  uint64_t round = std::stoull(device.substr(7));
  if (*settings != settings_of_round(round)) return std::nullopt;
  return round;
}

inline std::optional<uint64_t> round_of_words(const Json& stored) {
  if (!stored.is_array() || stored.empty() || !stored[0].is_string()) return std::nullopt;
  const auto first = stored[0].get<std::string>();
  if (!first.starts_with("w")) return std::nullopt;
  uint64_t round = std::stoull(first.substr(1));
  if (stored != Json(words_of_round(round))) return std::nullopt;
  return round;
}

inline std::optional<uint64_t> round_of_setup_state(const Json& stored) {
  if (!stored.is_object() || !stored.contains("round") || !stored["round"].is_number_unsigned()) return std::nullopt;
  const auto round = stored["round"].get<uint64_t>();
  if (stored != setup_state_of_round(round)) return std::nullopt;
  return round;
}

inline std::optional<uint64_t> round_of_position(const Json& stored) {
  if (!stored.is_object() || !stored.contains("x") || !stored["x"].is_number_integer()) return std::nullopt;
  const auto round = stored["x"].get<uint64_t>();
  const auto [x, y] = position_of_round(round);
  if (stored != Json{{"x", x}, {"y", y}}) return std::nullopt;
  return round;
}

// The newest round of a history, when every entry is a round's and they come in order.
inline std::optional<uint64_t> round_of_savings(const Json& stored) {
  auto history = savings::parse_savings(stored);
  if (!history || history->entries.empty() || history->prompts < history->entries.size()) return std::nullopt;
  uint64_t previous = 0;
  for (const auto& entry : history->entries) {
    savings::Savings one;
    record_round(one, entry.at);
    if (entry.at <= previous || entry != one.entries.back()) return std::nullopt;
    previous = entry.at;
  }
  return previous;
}

}  // namespace tuvo::test
