#include "hotkey/hook.h"

namespace tuvo::hotkey {

Status start_key_hook(HookState& hook, const SummonCallback& callback) {
  std::lock_guard lock(hook.start_mutex);
  if (hook.started) return {};
  auto started = hook.starter ? hook.starter(hook.shared, callback) : start_platform_key_hook(hook.shared, callback);
  if (!started) return started;
  hook.started = true;
  return {};
}

void reset_hold(HookShared& shared) {
  std::lock_guard lock(shared.hold_mutex);
  shared.hold = HoldState::idle();
  shared.threshold_ms = clamp_threshold(shared.requested_threshold_ms.load());
}

void disable_key_hook(HookState& hook) {
  if (hook.shared->enabled.exchange(false)) reset_hold(*hook.shared);
}

}  // namespace tuvo::hotkey
