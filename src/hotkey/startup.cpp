/*
 * Puts the summon keys in place on a thread of its own: the chosen keys are tried first, then the
 * chord as a fallback with a notice. The new thread runs put_in_place, which calls
 * apply_summon_keys_at_startup, and that makes its tries through with_tries. The settings' change
 * lock and the StartupStop order this work against a settings change: each step that touches keys
 * or notices takes the lock first and then looks at the stop signal.
 */
#include "hotkey/startup.h"

#include <pthread.h>

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "hotkey/hook.h"
#include "hotkey/keyboard_trust.h"
#include "hotkey/summon.h"
#include "settings/settings.h"
#include "shell/log.h"

namespace tuvo::hotkey {
namespace {

// Waits between two tries; false once the start is stopped.
bool pause_between_tries(const StartupTries& tries, const StartupStop& stop) {
  // The signal's own wait ends early on a stop; with a replaced `sleep` the stop is noticed only
  // after the sleep returns.
  if (!tries.sleep) return !stop.signal.wait_for(tries.pause);
  tries.sleep(tries.pause);
  return !stop.signal.requested();
}

// Up to `attempts` tries, each under the change lock; nothing once the start is stopped (a try
// that a stop cut short does not count as the keys' failure).
std::optional<Status> with_tries(int attempts, const StartupTries& tries, StartupStop& stop, SettingsState& settings,
                                 int& used, const std::function<Status()>& attempt) {
  Status last = fail("no attempt was made");
  for (int i = 0; i < attempts; ++i) {
    // The lock of the previous try is already released here, so a settings change can get in
    // during the pause. Seven tries 150 ms apart pause six times, 900 ms in all.
    if (i > 0 && !pause_between_tries(tries, stop)) return std::nullopt;
    std::lock_guard change(settings.change_mutex);
    // Looked at again under the lock: a change may have requested the stop and applied its own
    // keys while this thread waited.
    if (stop.signal.requested()) return std::nullopt;
    ++used;
    last = attempt();
    if (last) return last;
    // A stop cancels a hook start under way, so this failure may come from the cancel. A success
    // is returned above even when a stop came meanwhile.
    if (stop.signal.requested()) return std::nullopt;
  }
  return last;
}

SummonStartup stopped_start(SummonStartup out) {
  out.stopped = true;
  return out;
}

// The thread that puts the summon keys in place; one per app.
struct SummonKeysStart {
  StartupStop stop;
  std::thread thread;

  SummonKeysStart() = default;
  SummonKeysStart(const SummonKeysStart&) = delete;
  SummonKeysStart& operator=(const SummonKeysStart&) = delete;
  ~SummonKeysStart() { end(); }

  void end() {
    stop.request();
    // A thread cannot join itself, so a call from the start's own thread only requests the stop.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
};

Notice startup_notice(const Summon& chosen, bool fallback_registered, bool trusted) {
  if (!fallback_registered) {
    if (chosen.mode == SummonMode::Chord) return chord_unavailable_notice(chosen.chord);
    return trusted ? unavailable_no_chord_notice(chosen.chord) : needs_permission_no_chord_notice(chosen.chord);
  }
  return trusted ? unavailable_notice(chosen.chord) : needs_permission_notice(chosen.chord);
}

void put_in_place(shell::App& app, const StartupTries& tries, StartupStop& stop, const SummonStartupDone& done) {
  const SummonStartup outcome = apply_summon_keys_at_startup(app, tries, &stop);
  if (outcome.notice) {
    // Under the change lock: a change that takes over clears the notice after it was sent.
    auto settings = app.state<SettingsState>();
    std::lock_guard change(settings->change_mutex);
    if (!stop.signal.requested()) announce_notice(app, *outcome.notice);
  }
  // Called without the change lock, and for a stopped or failed start too.
  if (done) done(outcome);
}

}  // namespace

void manage_summon_states(shell::App& app) {
  app.manage(std::make_shared<HookState>());
  app.manage(std::make_shared<NoticeState>());
}

void setup_settings_and_summon_keys(shell::App& app, const StartupTries& tries, bool start_watcher,
                                    const SummonStartupDone& done) {
  app.manage(std::make_shared<SettingsState>(load_settings(app)));
  manage_summon_states(app);
  // Start-up goes on without the watcher when its thread cannot start.
  if (start_watcher) (void)start_permission_watcher(app);
  start_summon_keys(app, tries, done);
}

void start_summon_keys(shell::App& app, const StartupTries& tries, const SummonStartupDone& done) {
  auto start = std::make_shared<SummonKeysStart>();
  // Stored before the thread runs, so that a stop can find it from the first try on.
  if (!app.manage(start)) return;
  try {
    // `tries` and `done` are copied because the caller's may be temporaries; `stop` lives in the
    // managed state, which joins the thread before it goes.
    start->thread = std::thread([&app, &stop = start->stop, tries, done] {
      pthread_setname_np(pthread_self(), "tuvo-keys-start");
      put_in_place(app, tries, stop, done);
    });
  } catch (const std::system_error&) {
    put_in_place(app, tries, start->stop, done);
  }
}

void take_over_summon_keys(shell::App& app) {
  if (auto start = app.state<SummonKeysStart>()) start->stop.request();
}

void stop_summon_keys_start(shell::App& app) {
  if (auto start = app.state<SummonKeysStart>()) start->end();
}

SummonStartup apply_summon_keys_at_startup(shell::App& app, const StartupTries& tries, StartupStop* stop) {
  SummonStartup out;
  auto settings_state = app.state<SettingsState>();
  if (!settings_state) {
    out.failure = "state not managed for `SettingsState`; it was not added to the app";
    return out;
  }
  // Stands in when no stop was given; nobody requests it.
  StartupStop never;
  StartupStop& ends = stop != nullptr ? *stop : never;
  const Summon summon = settings_state->get().summon;

  int attempts = summon.mode == SummonMode::Chord ? tries.attempts : 1;
  auto applied = with_tries(attempts, tries, ends, *settings_state, out.attempts,
                            [&] { return apply_summon_settings(app, summon, false, &ends.hook_start); });
  if (!applied) return stopped_start(out);
  if (*applied) {
    out.applied = true;
    return out;
  }
  out.failure = applied->error();
  log::warn(kHotkeyLogTarget, "long-press hook unavailable ({}); using the chord fallback", applied->error());

  Summon fallback = summon;
  fallback.mode = SummonMode::Chord;
  // Counted apart, so that `out.attempts` keeps the tries of the chosen keys alone.
  int fallback_tries = 0;
  auto chord = with_tries(tries.attempts, tries, ends, *settings_state, fallback_tries,
                          [&] { return apply_chord(app, fallback); });
  if (!chord) return stopped_start(out);
  out.fallback_registered = chord->ok();
  if (!*chord) log::warn(kHotkeyLogTarget, "chord fallback could not be registered: {}", chord->error());

  std::lock_guard change(settings_state->change_mutex);
  if (ends.signal.requested()) return stopped_start(out);
  out.notice = startup_notice(summon, out.fallback_registered, keyboard_access_trusted(app));
  set_notice(app, *out.notice);
  return out;
}

}  // namespace tuvo::hotkey
