#include <optional>

#include "hotkey/hook.h"
#include "platform/x11_key_hook.h"
#include "shell/log.h"

namespace tuvo::hotkey {
namespace {

platform::HookPhase phase_of(HoldState::Kind kind) {
  switch (kind) {
    case HoldState::Kind::Idle: return platform::HookPhase::Idle;
    case HoldState::Kind::Pending: return platform::HookPhase::Pending;
    case HoldState::Kind::Fired: return platform::HookPhase::Fired;
    case HoldState::Kind::Passed: return platform::HookPhase::Passed;
  }
  return platform::HookPhase::Idle;
}

// The X11 tap's view of the shared record: the flags, the decision table and the summon.
class SharedHookLogic final : public platform::KeyHookLogic {
 public:
  SharedHookLogic(HookShared& shared, SummonCallback callback) : shared_(shared), callback_(std::move(callback)) {}

  bool wants_grabs() override {
    return shared_.enabled.load() && !shared_.paused.load() && !shared_.app_focused.load();
  }

  platform::HookOutcome on_key(const platform::HookKey& key) override {
    const KeyInput input{.down = key.down,
                         .is_y = key.is_y,
                         .modifier_held = key.modifier_held,
                         .key_code = key.key_code,
                         .flags = key.flags};
    auto [decision, hold] = hook_key_decision(shared_, input, clock_for(key));
    if (hold.kind == HoldState::Kind::Pending) {
      if (!anchor_ || anchor_->since_ms != hold.since_ms) anchor_ = Anchor{hold.since_ms, key.time};
    } else {
      anchor_.reset();
    }
    platform::HookOutcome out{.swallow = decision.verdict == Verdict::Swallow, .phase = phase_of(hold.kind)};
    // The held Y goes on as it was pressed, and the key that ended it after it in the X
    // server's queue: that is the tap, and the typed key with its own modifiers.
    for (const HookAction& action : decision.actions()) {
      if (action.kind == HookAction::Kind::Fire) {
        out.fire = true;
      } else {
        out.release_y = true;
      }
    }
    return out;
  }

  platform::HookPhase phase() override {
    std::lock_guard lock(shared_.hold_mutex);
    return phase_of(shared_.hold.kind);
  }

  void fire() override { fire_summon(kPlatformLogTarget, callback_); }

  void warn(std::string_view message) override { log::warn(kPlatformLogTarget, "{}", message); }

 private:
  // A pending press's events are timed by the X server's clock, from the press on: a tap
  // thread that runs late must not turn a hold into a tap.
  struct Anchor {
    uint64_t since_ms;     // our clock when the press was decided
    uint32_t server_time;  // the server's clock of the press
  };
  [[nodiscard]] uint64_t clock_for(const platform::HookKey& key) const {
    if (!anchor_) return now_ms();
    const auto delta = static_cast<int32_t>(key.time - anchor_->server_time);
    return delta < 0 ? now_ms() : anchor_->since_ms + static_cast<uint64_t>(delta);
  }

  HookShared& shared_;
  SummonCallback callback_;
  std::optional<Anchor> anchor_;
};

}  // namespace

void run_platform_key_tap(TapStart& start) {
  SharedHookLogic logic(*start.shared(), start.callback());
  auto end = platform::run_x11_key_hook(
      logic, [&start](const Status& status) { return start.report(status); }, start.stop());
  if (end == platform::HookEnd::ConnectionLost) log::warn(kPlatformLogTarget, "keyboard hook run loop ended");
}

}  // namespace tuvo::hotkey
