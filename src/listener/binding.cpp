#include "listener/binding.h"

#include "base/json.h"

namespace tuvo::listener {

bool ListenerBinding::operator==(const ListenerBinding& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::None: return true;
    case Kind::HoldY: return threshold_ms == other.threshold_ms;
    case Kind::Chord: return chord == other.chord;
  }
  return false;
}

ListenerBinding desired_binding(bool app_running, const Summon& summon, bool trusted) {
  if (app_running) return ListenerBinding::none();
  // Hold-Y needs keyboard access; without it the chord stands in.
  if (summon.mode == SummonMode::LongpressY && trusted) return ListenerBinding::hold_y(summon.threshold_ms);
  return ListenerBinding::chord_text(summon.chord);
}

bool binding_needs_apply(const ListenerBinding& desired, const ListenerBinding& applied, bool press_in_progress) {
  if (desired.kind != applied.kind) {
    // Resting in the middle of a press would leave it half handled.
    return !(desired.kind == ListenerBinding::Kind::None && press_in_progress);
  }
  return !(desired == applied);
}

SettingsLook look_at_settings(bool recheck, const std::optional<FileTime>& last_time,
                              const std::optional<FileTime>& now) {
  if (!now) {
    // A file that vanished is read once more, which gives the defaults.
    return {recheck || last_time.has_value(), std::nullopt};
  }
  return {recheck || !last_time || !(*last_time == *now), now};
}

Summon summon_from_settings_file(const std::optional<std::string>& bytes) {
  Settings settings;
  if (bytes) {
    const Json document = Json::parse(*bytes, nullptr, false);
    if (!document.is_discarded() && document.is_object()) {
      if (auto member = document.find(kSettingsKey); member != document.end()) {
        if (auto parsed = parse_settings(*member)) settings = std::move(*parsed);
      }
    }
  }
  normalize_settings(settings);
  return settings.summon;
}

}  // namespace tuvo::listener
