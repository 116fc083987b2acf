#pragma once
// The listener loop's decisions, as plain functions: what to bind to the summon keys, whether
// to apply it, whether to read the settings file again, and which summon settings a file holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace tuvo::listener {

// What the listener has bound to the summon keys.
struct ListenerBinding {
  enum class Kind { None, HoldY, Chord };
  Kind kind = Kind::None;
  uint32_t threshold_ms = 0;  // HoldY only
  std::string chord;          // Chord only

  static ListenerBinding none() { return {}; }
  static ListenerBinding hold_y(uint32_t threshold_ms) { return {Kind::HoldY, threshold_ms, {}}; }
  static ListenerBinding chord_text(std::string chord) { return {Kind::Chord, 0, std::move(chord)}; }

  // The same kind with the same data (thresholds as numbers, chords byte for byte).
  bool operator==(const ListenerBinding& other) const;
};

// None while the app runs; else Hold-Y with the threshold when chosen and keyboard access is
// granted, the chord in every other case.
ListenerBinding desired_binding(bool app_running, const Summon& summon, bool trusted);

// Whether the desired binding must be applied now. Resting waits while a Y press is under way.
bool binding_needs_apply(const ListenerBinding& desired, const ListenerBinding& applied, bool press_in_progress);

// A modification time as stat gives it.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

struct SettingsLook {
  bool read = false;                  // read the file now
  std::optional<FileTime> last_time;  // what to remember as the last modification time
};

// Decides from the file's modification time now (none when stat failed) and the one seen last.
SettingsLook look_at_settings(bool recheck, const std::optional<FileTime>& last_time,
                              const std::optional<FileTime>& now);

// The summon settings the settings store file holds: its "settings" member when the whole file
// is one JSON object with valid settings there (white space may follow it), else the defaults;
// normalised either way. `bytes` is nothing when the file could not be read.
Summon summon_from_settings_file(const std::optional<std::string>& bytes);

}  // namespace tuvo::listener
