#pragma once
// The Hold-Y key hook's shared state, its start and its switch-off. The platform's tap (the
// thread that sees the keys and carries the decisions out) plugs in as the body of the tap
// thread; the start's handshake, the hold timer and the decisions themselves do not depend on
// the window system.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "hotkey/hold_decision.h"
#include "platform/doorbell.h"
#include "platform/stop_signal.h"

namespace tuvo::hotkey {

inline constexpr std::string_view kHookLogTarget = "app_lib::hotkey::hook";
inline constexpr std::string_view kPlatformLogTarget = "app_lib::hotkey::platform";

// How long a start waits for the tap thread's report.
inline constexpr auto kHookReportWait = std::chrono::milliseconds(3000);
inline constexpr auto kHookTimerPeriod = std::chrono::milliseconds(15);
// How often the timer looks while no press is pending, should a change go untold.
inline constexpr auto kHookIdleLook = std::chrono::milliseconds(1000);

// Shared with the hook's threads and with everybody who sets the flags.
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

  // The hook's threads sleep until told (notify_hook_changed), instead of looking every few
  // milliseconds: the timer while no press is pending (with the hold lock), the tap until its
  // flags or the press change from outside it.
  std::condition_variable hold_changed;
  platform::Doorbell changes;
};

// Wakes the hook's threads after the flags or the press changed; not under the hold lock.
void notify_hook_changed(HookShared& shared);

// Called from the hook's threads, never under the hold lock.
using SummonCallback = std::shared_ptr<const std::function<void()>>;

// Milliseconds on a monotonic clock since a process-wide origin.
uint64_t now_ms();

// What one key event decided, and the press after it.
struct KeyOutcome {
  Decision decision;
  HoldState hold;
};

// One key event under the hold lock: passes it while the hook is off or paused, or while idle
// with the chat window focused; otherwise the decision table. The caller carries the actions out.
KeyOutcome hook_key_decision(HookShared& shared, const KeyInput& key, uint64_t now_ms);

// The hold timer's step under the hold lock; true when the press fired now.
bool hook_timer_tick(HookShared& shared, uint64_t now_ms);

// Logs the long press with `target` and calls the callback.
void fire_summon(std::string_view target, const SummonCallback& callback);

struct TapRun;

// The tap thread's side of a start.
class TapStart {
 public:
  explicit TapStart(TapRun& run) : run_(run) {}

  [[nodiscard]] const std::shared_ptr<HookShared>& shared() const;
  [[nodiscard]] const SummonCallback& callback() const;
  [[nodiscard]] const platform::StopSignal& stop() const;
  // Answers the start, once. False when the start no longer waits (it gave up, or the hook is
  // going away): the tap must then let go of everything and end.
  bool report(const Status& status);

 private:
  TapRun& run_;
};

// The body of the tap thread: report once, then handle keys until stop() is requested.
using KeyTapRunner = std::function<void(TapStart& start)>;

// This system's tap (the X11 grabs).
void run_platform_key_tap(TapStart& start);

struct HookThreads;

struct HookState {
  HookState();
  HookState(const HookState&) = delete;
  HookState& operator=(const HookState&) = delete;
  // Stops the hook's threads and waits for them, so that no callback outlives its owner.
  ~HookState();

  std::shared_ptr<HookShared> shared = std::make_shared<HookShared>();

  // The start lock: serialises starts; `started` is never set back.
  std::mutex start_mutex;
  bool started = false;

  // Tests and other owners may replace this system's tap; empty means run_platform_key_tap.
  KeyTapRunner tap;
  std::chrono::milliseconds report_wait = kHookReportWait;

  // Under the start lock: the running threads, and a tap thread that has not ended after a
  // start that failed or gave up on it (a new start waits for it: never two taps at once).
  std::unique_ptr<HookThreads> threads;
  std::shared_ptr<TapRun> unfinished;

  [[nodiscard]] bool is_started() {
    std::lock_guard lock(start_mutex);
    return started;
  }
};

class HookStartCancel;

// Starts the hook once per HookState; later calls succeed at once and keep the first callback.
// Starting does not enable the hook. With `cancel`, another thread may give the start up while
// it waits for its tap.
Status start_key_hook(HookState& hook, const SummonCallback& callback, HookStartCancel* cancel = nullptr);

// Gives up a start from another thread: the start no longer waits for its tap, which stops trying
// its grab, and fails at once; a start that comes after the cancel fails before it begins. A
// start that has had its tap's answer is past cancelling.
class HookStartCancel {
 public:
  HookStartCancel() = default;
  HookStartCancel(const HookStartCancel&) = delete;
  HookStartCancel& operator=(const HookStartCancel&) = delete;

  void cancel();
  [[nodiscard]] bool cancelled() const;

 private:
  friend Status start_key_hook(HookState& hook, const SummonCallback& callback, HookStartCancel* cancel);
  // The run a start waits for; false when cancelled already.
  bool watch(const std::shared_ptr<TapRun>& run);
  void unwatch();

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::shared_ptr<TapRun> watched_;
};

// Switches the hook off; when it was on, cancels the press and re-clamps the threshold.
void disable_key_hook(HookState& hook);

// Under the hold lock: the press back to idle, the threshold from the requested one.
void reset_hold(HookShared& shared);

// Stored by the chat window's focus handler.
inline void set_app_focused(HookState& hook, bool focused) {
  hook.shared->app_focused.store(focused);
  notify_hook_changed(*hook.shared);
}

}  // namespace tuvo::hotkey
