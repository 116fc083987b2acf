/*
 * Answers the page's calls about the summon keys through the call's responder. Capture start
 * clears the global shortcuts, and capture end registers the remembered chord again, so the two
 * belong together. Pausing acts on the Hold-Y hook's shared state instead and leaves the chord
 * alone.
 */
#include "hotkey/summon_commands.h"

#include "hotkey/hook.h"
#include "hotkey/launch_summon.h"
#include "hotkey/notice.h"
#include "hotkey/summon.h"
#include "shell/command_args.h"
#include "shell/log.h"

namespace tuvo::hotkey {

void get_notice(shell::App& app, shell::Invocation& call) {
  auto state = app.state<NoticeState>();
  auto pending = state ? state->get() : std::nullopt;
  call.responder.resolve(pending ? notice_to_json(*pending) : Json(nullptr));
}

void summon_set_paused(shell::App& app, shell::Invocation& call) {
  auto paused = shell::arg<bool>(call, "paused");
  if (!paused) return call.responder.reject(paused.error());
  auto hook = app.state<HookState>();
  // Without a hook there is nothing to pause, which counts as success.
  if (!hook) return call.responder.resolve(nullptr);
  // `exchange` yields the old value, so the hold is reset only on the step from running to paused,
  // not on a repeated pause or a resume.
  bool was_paused = hook->shared->paused.exchange(*paused);
  if (*paused && !was_paused) reset_hold(*hook->shared);
  notify_hook_changed(*hook->shared);
  log::info(kHotkeyLogTarget, "hold-Y {}", *paused ? "paused for Settings" : "resumed");
  call.responder.resolve(nullptr);
}

void summon_capture_start(shell::App& app, shell::Invocation& call) {
  // The remembered chord stays, so that capture end can put it back.
  auto cleared = unregister_all_shortcuts(app);
  if (!cleared) return call.responder.reject(cleared.error());
  call.responder.resolve(nullptr);
}

void summon_capture_end(shell::App& app, shell::Invocation& call) {
  auto chord = registered_chord();
  // Clearing again keeps a repeated end from registering the chord twice. In Hold-Y mode no chord
  // is remembered, so none is registered.
  if (auto cleared = unregister_all_shortcuts(app); !cleared) return call.responder.reject(cleared.error());
  if (chord) {
    if (auto registered = register_summon_chord(app, *chord); !registered) {
      return call.responder.reject(registered.error());
    }
  }
  call.responder.resolve(nullptr);
}

void take_launch_summon(shell::App& /*app*/, shell::Invocation& call) {
  call.responder.resolve(take_launch_summon_flag());
}

}  // namespace tuvo::hotkey
