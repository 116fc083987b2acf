/*
 * Turns a key event or a timer tick into a new hold state, and for key events also a verdict and
 * actions. decide_key works out whether a pending press has reached the threshold, then hands over
 * to a handler for Y down, another key down or Y up; hold_timer_step makes only the step from
 * pending to fired. Nothing here locks, reads a clock or sends keys: the times come in as
 * arguments.
 */
#include "hotkey/hold_decision.h"

namespace tuvo::hotkey {
namespace {

Decision pass() {
  return {};
}
Decision swallow() {
  return {.verdict = Verdict::Swallow};
}
Decision swallow_with(HookAction first) {
  Decision out = swallow();
  out.add(first);
  return out;
}

using Kind = HoldState::Kind;

Decision on_y_down(HoldState& hold, uint32_t& key_code, bool reached, const KeyInput& key, uint64_t now_ms) {
  switch (hold.kind) {
    case Kind::Idle:
      // Recorded before the modifier test: a Control-Y also counts as the last Y.
      key_code = key.key_code;
      // The state stays idle, so the release of this Y passes too.
      if (key.modifier_held) return pass();
      hold = HoldState::pending(now_ms);
      return swallow();
    case Kind::Pending:
      // A repeated Y-down checks the time as well, so a hold can fire without the timer.
      if (!reached) return swallow();
      hold = HoldState::fired();
      return swallow_with(HookAction::fire());
    case Kind::Fired: return swallow();
    case Kind::Passed: return pass();
  }
  return pass();
}

Decision on_other_down(HoldState& hold, uint32_t key_code, const KeyInput& key) {
  if (hold.kind != Kind::Pending) return pass();
  // Typing: the Y goes first, then this key with its own modifiers.
  hold = HoldState::passed();
  Decision out = swallow_with(HookAction::tap_y(key_code));
  out.add(HookAction::key_down(key.key_code, key.flags));
  return out;
}

Decision on_y_up(HoldState& hold, uint32_t key_code, bool reached) {
  switch (hold.kind) {
    case Kind::Idle: return pass();
    case Kind::Pending:
      hold = HoldState::idle();
      // With a threshold of 400, a release after 399 ms taps the Y and one after 400 ms fires.
      return reached ? swallow_with(HookAction::fire()) : swallow_with(HookAction::tap_y(key_code));
    case Kind::Fired:
    case Kind::Passed: hold = HoldState::idle(); return swallow();
  }
  return pass();
}

}  // namespace

Decision decide_key(HoldState& hold, uint32_t& key_code, uint64_t threshold_ms, const KeyInput& key, uint64_t now_ms) {
  // since_ms has a meaning only while pending, so the kind is tested first.
  const bool reached = hold.kind == Kind::Pending && elapsed_ms(hold.since_ms, now_ms) >= threshold_ms;
  if (key.down) return key.is_y ? on_y_down(hold, key_code, reached, key, now_ms) : on_other_down(hold, key_code, key);
  return key.is_y ? on_y_up(hold, key_code, reached) : pass();
}

bool hold_timer_step(HoldState& hold, uint64_t threshold_ms, uint64_t now_ms) {
  // Once fired, later ticks and repeats find nothing pending, so one press fires once.
  if (hold.kind != Kind::Pending || elapsed_ms(hold.since_ms, now_ms) < threshold_ms) return false;
  hold = HoldState::fired();
  return true;
}

}  // namespace tuvo::hotkey
