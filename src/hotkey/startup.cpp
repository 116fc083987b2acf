/*
 * Puts the summon keys in force at start-up on a thread of their own, and falls back to the chord
 * when the chosen keys fail. The states are added first, because the thread reads SettingsState
 * and the attempts use HookState. The thread runs the chosen keys through a retry loop, then, on
 * failure, the chord through the same loop. The resulting notice is stored before it is announced
 * and before `done` is told.
 */
#include "hotkey/startup.h"

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/stoppable_thread.h"
#include "hotkey/hook.h"
#include "hotkey/keyboard_trust.h"
#include "hotkey/summon.h"
#include "settings/settings.h"
#include "shell/log.h"

namespace tuvo::hotkey {
namespace {

// Runs `attempt` until it succeeds or `attempts` are used up, and returns the last result. The
// pause comes only between tries: 7 tries with 150 ms make 6 pauses, 900 ms in all. With zero
// attempts the initial failure comes back.
Status with_tries(int attempts, const StartupTries& tries, int& used, const std::function<Status()>& attempt) {
  Status last = fail("no attempt was made");
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) tries.sleep(tries.pause);
    ++used;
    last = attempt();
    if (last) return last;
  }
  return last;
}

// The thread that puts the summon keys in place; one per app.
struct SummonKeysStart : StoppableThread {
  using StoppableThread::StoppableThread;
};

Notice startup_notice(const Summon& chosen, bool fallback_registered, bool trusted) {
  if (!fallback_registered) {
    // In chord mode the fallback is the same chord, so keyboard access plays no part in the text.
    if (chosen.mode == SummonMode::Chord) return chord_unavailable_notice(chosen.chord);
    return trusted ? unavailable_no_chord_notice(chosen.chord) : needs_permission_no_chord_notice(chosen.chord);
  }
  return trusted ? unavailable_notice(chosen.chord) : needs_permission_notice(chosen.chord);
}

}  // namespace

void manage_summon_states(shell::App& app) {
  app.manage(std::make_shared<HookState>());
  app.manage(std::make_shared<NoticeState>());
}

void setup_settings_and_summon_keys(shell::App& app, const StartupTries& tries, bool start_watcher,
                                    SummonStartupDone done) {
  app.manage(std::make_shared<SettingsState>(load_settings(app)));
  manage_summon_states(app);
  // Start-up goes on without the watcher when its thread cannot start.
  if (start_watcher) (void)start_permission_watcher(app);
  start_summon_keys(app, tries, std::move(done));
}

void start_summon_keys(shell::App& app, const StartupTries& tries, SummonStartupDone done) {
  // `tries` is copied and `done` moved in, because the thread can outlive this call's arguments;
  // `app` is held by reference and must outlive the thread.
  auto put_in_place = [&app, tries, done = std::move(done)] {
    const SummonStartup outcome = apply_summon_keys_at_startup(app, tries);
    if (outcome.notice) announce_notice(app, *outcome.notice);
    if (done) done(outcome);
  };
  try {
    app.manage(std::make_shared<SummonKeysStart>("tuvo-keys-start",
                                                 [put_in_place](const StoppableThread::Pause&) { put_in_place(); }));
  } catch (const std::system_error&) {
    put_in_place();
  }
}

void wait_for_summon_keys(shell::App& app) {
  if (auto start = app.state<SummonKeysStart>()) start->stop();
}

SummonStartup apply_summon_keys_at_startup(shell::App& app, const StartupTries& tries) {
  SummonStartup out;
  auto settings_state = app.state<SettingsState>();
  if (!settings_state) {
    out.failure = "state not managed for `SettingsState`; it was not added to the app";
    return out;
  }
  // Held through all tries and pauses, so a settings change that takes this mutex waits and cannot
  // mix with the start-up keys.
  std::lock_guard change(settings_state->change_mutex);
  Summon summon = settings_state->get().summon;

  int attempts = summon.mode == SummonMode::Chord ? tries.attempts : 1;
  auto applied = with_tries(attempts, tries, out.attempts, [&] { return apply_summon_settings(app, summon, false); });
  if (applied) {
    out.applied = true;
    return out;
  }
  out.failure = applied.error();
  log::warn(kHotkeyLogTarget, "long-press hook unavailable ({}); using the chord fallback", applied.error());

  // A copy with its mode changed, since `apply_chord` registers nothing outside chord mode.
  Summon fallback = summon;
  fallback.mode = SummonMode::Chord;
  int fallback_tries = 0;
  auto chord = with_tries(tries.attempts, tries, fallback_tries, [&] { return apply_chord(app, fallback); });
  out.fallback_registered = chord.ok();
  if (!chord) log::warn(kHotkeyLogTarget, "chord fallback could not be registered: {}", chord.error());

  out.notice = startup_notice(summon, out.fallback_registered, keyboard_access_trusted(app));
  set_notice(app, *out.notice);
  return out;
}

}  // namespace tuvo::hotkey
