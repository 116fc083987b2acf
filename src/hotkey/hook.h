#pragma once
// The Hold-Y key hook's shared state and its start and stop. The platform tap (the thread that
// sees every key and decides) plugs in through `KeyHookStarter`; everything here is the part
// that does not depend on the window system.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.h"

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
  bool operator==(const HoldState&) const = default;
};

// Shared with the hook's threads for the life of the process.
struct HookShared {
  // The hold lock: guards `hold`, `threshold_ms` and `key_code` together.
  std::mutex hold_mutex;
  HoldState hold;
  uint64_t threshold_ms = kDefaultThresholdMs;  // effective, always within 250..900
  uint32_t key_code = 0;                        // the last Y key-down seen while idle

  std::atomic<uint32_t> requested_threshold_ms{kDefaultThresholdMs};  // as the settings gave it
  std::atomic<bool> enabled{false};                                   // the hook acts on keys only while set
  std::atomic<bool> paused{false};       // every key passes while set (the settings view is open)
  std::atomic<bool> app_focused{false};  // the chat window has keyboard focus
};

// Called from the hook's threads, never under the hold lock.
using SummonCallback = std::shared_ptr<const std::function<void()>>;

// Starts the platform tap and its timer for `shared`; answers once the tap reported back.
using KeyHookStarter = std::function<Status(const std::shared_ptr<HookShared>& shared, SummonCallback callback)>;

// This system's tap. Until the X11 tap exists it fails with a start-failure text, so the
// callers' chord fallback takes over.
Status start_platform_key_hook(const std::shared_ptr<HookShared>& shared, const SummonCallback& callback);

struct HookState {
  std::shared_ptr<HookShared> shared = std::make_shared<HookShared>();

  // The start lock: serialises starts; `started` is never set back.
  std::mutex start_mutex;
  bool started = false;

  // Tests and other owners may replace the platform tap; empty means `start_platform_key_hook`.
  KeyHookStarter starter;

  [[nodiscard]] bool is_started() {
    std::lock_guard lock(start_mutex);
    return started;
  }
};

// Starts the hook once per HookState; later calls succeed at once and keep the first callback.
// Starting does not enable the hook.
Status start_key_hook(HookState& hook, const SummonCallback& callback);

// Switches the hook off; when it was on, cancels the press and re-clamps the threshold.
void disable_key_hook(HookState& hook);

// Under the hold lock: the press back to idle, the threshold from the requested one.
void reset_hold(HookShared& shared);

// Stored by the chat window's focus handler.
inline void set_app_focused(HookState& hook, bool focused) {
  hook.shared->app_focused.store(focused);
}

}  // namespace tuvo::hotkey
