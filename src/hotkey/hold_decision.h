#pragma once
// What one key event, or one tick of the hold timer, does to the Y press in progress. Plain
// functions over the record the hold lock guards; the hook's adapters take the lock, read the
// clock and carry the actions out.

#include <array>
#include <cstdint>
#include <span>

namespace tuvo::hotkey {

inline constexpr uint32_t kMinThresholdMs = 250;
inline constexpr uint32_t kMaxThresholdMs = 900;
inline constexpr uint32_t kDefaultThresholdMs = 400;

// Values below 250 become 250, above 900 become 900.
constexpr uint64_t clamp_threshold(uint64_t threshold_ms) {
  if (threshold_ms < kMinThresholdMs) return kMinThresholdMs;
  if (threshold_ms > kMaxThresholdMs) return kMaxThresholdMs;
  return threshold_ms;
}

// The state of the current Y press.
struct HoldState {
  enum class Kind { Idle, Pending, Fired, Passed };
  Kind kind = Kind::Idle;
  uint64_t since_ms = 0;  // Pending only: when the swallowed key-down came

  static HoldState idle() { return {}; }
  static HoldState pending(uint64_t since) { return {Kind::Pending, since}; }
  static HoldState fired() { return {Kind::Fired, 0}; }
  static HoldState passed() { return {Kind::Passed, 0}; }
  bool operator==(const HoldState&) const = default;
};

struct KeyInput {
  bool down = true;
  bool is_y = false;           // the key types y or Y
  bool modifier_held = false;  // Control, Alt or Super
  uint32_t key_code = 0;
  uint32_t flags = 0;  // the event's modifier state
};

enum class Verdict { Pass, Swallow };

struct HookAction {
  enum class Kind { TapY, KeyDown, Fire };
  Kind kind = Kind::Fire;
  uint32_t key_code = 0;  // TapY, KeyDown
  uint32_t flags = 0;     // KeyDown: the swallowed event's modifier state
  bool operator==(const HookAction&) const = default;

  static HookAction tap_y(uint32_t key_code) { return {Kind::TapY, key_code, 0}; }
  static HookAction key_down(uint32_t key_code, uint32_t flags) { return {Kind::KeyDown, key_code, flags}; }
  static HookAction fire() { return {}; }
};

// At most two actions, carried out in order once the hold lock is released.
struct Decision {
  Verdict verdict = Verdict::Pass;
  std::array<HookAction, 2> slots{};
  size_t count = 0;

  [[nodiscard]] std::span<const HookAction> actions() const { return {slots.data(), count}; }
  void add(HookAction action) { slots.at(count++) = action; }
};

// Elapsed time since `since`, 0 when the clock seems to have gone back.
constexpr uint64_t elapsed_ms(uint64_t since, uint64_t now) {
  return now > since ? now - since : 0;
}

// The decision table for one key event. `key_code` is the key code of the last Y pressed while
// idle; the caller holds the hold lock and has already let the event pass when the hook is off,
// paused, or idle with the chat window focused.
Decision decide_key(HoldState& hold, uint32_t& key_code, uint64_t threshold_ms, const KeyInput& key, uint64_t now_ms);

// The timer's step: a pending press that reached the threshold becomes fired. True when it did;
// the caller then fires.
bool hold_timer_step(HoldState& hold, uint64_t threshold_ms, uint64_t now_ms);

}  // namespace tuvo::hotkey
