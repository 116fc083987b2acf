#include "hotkey/summon.h"

#include <memory>
#include <mutex>

#include "base/format.h"
#include "hotkey/emit.h"
#include "hotkey/hook.h"
#include "hotkey/keyboard_trust.h"
#include "hotkey/notice.h"
#include "shell/log.h"
#include "shell/plugins/global_shortcut.h"

namespace tuvo::hotkey {
namespace {

// REGISTERED_CHORD: never held across a call into the plugin.
std::mutex registered_chord_mutex;
std::optional<std::string> REGISTERED_CHORD;  // NOLINT(readability-identifier-naming)

void remember_chord(std::optional<std::string> chord) {
  std::lock_guard lock(registered_chord_mutex);
  REGISTERED_CHORD = std::move(chord);
}

Result<shell::GlobalShortcutPlugin*> shortcut_plugin(shell::App& app) {
  auto* plugin = app.plugin<shell::GlobalShortcutPlugin>();
  if (plugin == nullptr) return fail("the global-shortcut plugin is not installed");
  return plugin;
}

SummonCallback summon_from_hook(shell::App& app) {
  // Holds `app` by reference, so the app must outlive the hook that keeps this callback.
  return std::make_shared<const std::function<void()>>([&app] { (void)emit_to_mascot(app, kSummonEvent); });
}

Status apply_hold_y(shell::App& app, const Summon& summon, bool prompt, HookStartCancel* hook_start) {
  bool trusted = keyboard_access_trusted(app);
  // On X11 both permissions are the same answer.
  log::info(kHotkeyLogTarget, "keyboard permissions: accessibility={}, input monitoring={}", trusted, trusted);
  // With the prompt allowed there is nothing to ask on X11: the hook's own start decides.
  if (!trusted && !prompt) return fail("Hold-Y needs Accessibility permission");

  auto hook = app.state<HookState>();
  if (!hook) return fail("state not managed for `HookState`; it was not added to the app");
  if (auto started = start_key_hook(*hook, summon_from_hook(app), hook_start); !started) return started;

  hook->shared->requested_threshold_ms.store(summon.threshold_ms);
  {
    std::lock_guard lock(hook->shared->hold_mutex);
    hook->shared->threshold_ms = clamp_threshold(summon.threshold_ms);
  }
  if (auto chord = apply_chord(app, summon); !chord) return chord;
  hook->shared->enabled.store(true);
  notify_hook_changed(*hook->shared);
  clear_notice(app);
  return {};
}

}  // namespace

std::optional<std::string> registered_chord() {
  std::lock_guard lock(registered_chord_mutex);
  return REGISTERED_CHORD;
}

Status unregister_all_shortcuts(shell::App& app) {
  auto plugin = shortcut_plugin(app);
  if (!plugin) return Err{plugin.error()};
  return (*plugin)->unregister_all();
}

// Leaves REGISTERED_CHORD alone: `apply_chord` records the chord itself, and the end of a capture
// only puts back the remembered one.
Status register_summon_chord(shell::App& app, std::string_view chord) {
  auto plugin = shortcut_plugin(app);
  if (!plugin) return Err{plugin.error()};
  auto shortcut = shell::parse_shortcut(chord);
  if (!shortcut) return fail(format("invalid shortcut '{}': {}", chord, shortcut.error()));
  auto registered = (*plugin)->register_shortcut(*shortcut, [&app] {
    log::info(kChordLogTarget, "summon fired (chord)");
    (void)emit_to_mascot(app, kSummonEvent);
  });
  if (!registered) return fail(format("could not register '{}': {}", chord, registered.error()));
  log::info(kChordLogTarget, "summon chord registered");
  return {};
}

Status apply_chord(shell::App& app, const Summon& summon) {
  if (auto cleared = unregister_all_shortcuts(app); !cleared) return cleared;
  // Forgotten before the new registration, so a failure there leaves no chord remembered that is
  // not registered.
  remember_chord(std::nullopt);
  if (summon.mode != SummonMode::Chord) return {};
  if (auto registered = register_summon_chord(app, summon.chord); !registered) return registered;
  remember_chord(summon.chord);
  return {};
}

Status apply_summon_settings(shell::App& app, const Summon& summon, bool prompt, HookStartCancel* hook_start) {
  if (summon.mode == SummonMode::LongpressY) return apply_hold_y(app, summon, prompt, hook_start);
  if (auto chord = apply_chord(app, summon); !chord) return chord;
  if (auto hook = app.state<HookState>()) disable_key_hook(*hook);
  clear_notice(app);
  return {};
}

}  // namespace tuvo::hotkey
