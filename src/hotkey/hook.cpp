#include "hotkey/hook.h"

#include <pthread.h>

#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "shell/log.h"

namespace tuvo::hotkey {

// What a start and its tap thread share; outlives both when the start gave up on the thread.
struct TapRun {
  TapRun(std::shared_ptr<HookShared> shared_state, SummonCallback summon)
      : shared(std::move(shared_state)), callback(std::move(summon)) {}

  std::shared_ptr<HookShared> shared;
  SummonCallback callback;
  platform::StopSignal stop;

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Status> status;  // the tap's report
  bool awaited = true;           // the start still waits for the report
  bool ended = false;            // the tap thread has finished

  bool given_up = false;  // the start stopped waiting before the report came

  // False when the limit passes first. An end that came before the call is seen at once, because
  // the flag is tested before waiting.
  bool wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return ended; });
  }

  // Unless the report came already: the start stops waiting, and the tap stops trying its grab
  // and, finding nobody waiting, lets go of everything.
  void give_up() {
    {
      std::lock_guard lock(mutex);
      if (status || !awaited) return;
      given_up = true;
      awaited = false;
    }
    stop.request();
    changed.notify_all();
  }
};

struct HookThreads {
  std::shared_ptr<TapRun> run;
  std::thread tap;
  std::thread timer;

  HookThreads() = default;
  HookThreads(const HookThreads&) = delete;
  HookThreads& operator=(const HookThreads&) = delete;
  ~HookThreads() {
    run->stop.request();
    notify_hook_changed(*run->shared);
    if (tap.joinable()) tap.join();
    if (timer.joinable()) timer.join();
  }
};

namespace {

// Ticks every 15 ms while a press is pending, and sleeps while none is (looking once a second
// all the same, should a change go untold).
void run_hook_timer(HookShared& shared, const SummonCallback& callback, const platform::StopSignal& stop) {
  while (!stop.requested()) {
    {
      std::unique_lock lock(shared.hold_mutex);
      const auto pending_or_stopped = [&] { return stop.requested() || shared.hold.kind == HoldState::Kind::Pending; };
      if (!shared.hold_changed.wait_for(lock, kHookIdleLook, pending_or_stopped)) continue;
    }
    if (stop.wait_for(kHookTimerPeriod)) return;
    if (!shared.enabled.load() || shared.paused.load()) continue;
    if (hook_timer_tick(shared, now_ms())) {
      shared.changes.ring();  // the tap takes the press out at once
      fire_summon(kHookLogTarget, callback);
    }
  }
}

}  // namespace

uint64_t now_ms() {
  using namespace std::chrono;
  // The first call fixes the origin; a function static is set once even when threads race here.
  static const auto origin = steady_clock::now();
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - origin).count());
}

KeyOutcome hook_key_decision(HookShared& shared, const KeyInput& key, uint64_t now) {
  const bool acting = shared.enabled.load() && !shared.paused.load();
  std::lock_guard lock(shared.hold_mutex);
  if (!acting || (shared.app_focused.load() && shared.hold.kind == HoldState::Kind::Idle)) return {{}, shared.hold};
  Decision decision = decide_key(shared.hold, shared.key_code, shared.threshold_ms, key, now);
  if (shared.hold.kind == HoldState::Kind::Pending) shared.hold_changed.notify_all();
  return {decision, shared.hold};
}

bool hook_timer_tick(HookShared& shared, uint64_t now) {
  std::lock_guard lock(shared.hold_mutex);
  return hold_timer_step(shared.hold, shared.threshold_ms, now);
}

void fire_summon(std::string_view target, const SummonCallback& callback) {
  log::info(target, "summon fired (long press)");
  if (callback && *callback) (*callback)();
}

const std::shared_ptr<HookShared>& TapStart::shared() const {
  return run_.shared;
}
const SummonCallback& TapStart::callback() const {
  return run_.callback;
}
const platform::StopSignal& TapStart::stop() const {
  return run_.stop;
}

bool TapStart::report(const Status& status) {
  std::lock_guard lock(run_.mutex);
  // Refuses a second report as well as one that comes after the start gave up.
  if (!run_.awaited || run_.status) return false;
  run_.status = status;
  run_.changed.notify_all();
  return true;
}

HookState::HookState() = default;

HookState::~HookState() {
  // Running threads are joined here, while an unfinished tap is only asked to stop: it is detached
  // and holds its own reference to the run.
  threads.reset();
  if (unfinished) unfinished->stop.request();
}

void HookStartCancel::cancel() {
  std::shared_ptr<TapRun> run;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    run = watched_;
  }
  if (run) run->give_up();
}

bool HookStartCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool HookStartCancel::watch(const std::shared_ptr<TapRun>& run) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  watched_ = run;
  return true;
}

void HookStartCancel::unwatch() {
  std::lock_guard lock(mutex_);
  watched_.reset();
}

Status start_key_hook(HookState& hook, const SummonCallback& callback, HookStartCancel* cancel) {
  constexpr std::string_view kGivenUp = "the keyboard hook's start was given up";
  std::lock_guard lock(hook.start_mutex);
  if (hook.started) return {};
  if (cancel != nullptr && cancel->cancelled()) return fail(std::string(kGivenUp));
  if (hook.unfinished) {
    // The tap of an earlier start may still hold the keys; a second one would fight it.
    if (!hook.unfinished->wait_ended(hook.report_wait)) return fail("the keyboard hook did not report back");
    hook.unfinished.reset();
  }

  auto run = std::make_shared<TapRun>(hook.shared, callback);
  KeyTapRunner body = hook.tap ? hook.tap : KeyTapRunner(run_platform_key_tap);
  std::thread tap;
  try {
    tap = std::thread([run, body] {
      pthread_setname_np(pthread_self(), "tuvo-key-hook");
      TapStart start(*run);
      body(start);
      std::lock_guard done(run->mutex);
      run->ended = true;
      run->changed.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail(format("could not start the hook thread: {}", e.what()));
  }

  if (cancel != nullptr && !cancel->watch(run)) run->give_up();
  std::optional<Status> report;
  bool given_up = false;
  {
    std::unique_lock wait(run->mutex);
    run->changed.wait_for(wait, hook.report_wait,
                          [&] { return run->status.has_value() || run->ended || run->given_up; });
    report = run->status;
    given_up = run->given_up;
    run->awaited = false;
  }
  if (cancel != nullptr) cancel->unwatch();
  if (!report || !report->ok()) {
    // A tap that reports after this finds nobody waiting and lets go by itself.
    tap.detach();
    hook.unfinished = run;
    if (given_up) return fail(std::string(kGivenUp));
    if (!report) return fail("the keyboard hook did not report back");
    return *report;
  }

  auto threads = std::make_unique<HookThreads>();
  threads->run = run;
  threads->tap = std::move(tap);
  try {
    threads->timer = std::thread([run] {
      pthread_setname_np(pthread_self(), "tuvo-hook-timer");
      run_hook_timer(*run->shared, run->callback, run->stop);
    });
  } catch (const std::system_error& e) {
    // The hook then fires only on key repeat or release.
    log::error(kHookLogTarget, "could not start the hook timer: {}", e.what());
  }
  hook.threads = std::move(threads);
  hook.started = true;
  return {};
}

void notify_hook_changed(HookShared& shared) {
  {
    // A waiter looks at its condition under the lock: taking it here means no wake-up is lost.
    std::lock_guard lock(shared.hold_mutex);
  }
  shared.hold_changed.notify_all();
  shared.changes.ring();
}

void reset_hold(HookShared& shared) {
  {
    std::lock_guard lock(shared.hold_mutex);
    shared.hold = HoldState::idle();
    shared.threshold_ms = clamp_threshold(shared.requested_threshold_ms.load());
  }
  notify_hook_changed(shared);
}

void disable_key_hook(HookState& hook) {
  // The exchange tells whether the hook was on, so a repeated call leaves the press alone.
  if (hook.shared->enabled.exchange(false)) reset_hold(*hook.shared);
}

}  // namespace tuvo::hotkey
