#include "lib/settings_commands.h"

#include <mutex>

#include "base/format.h"
#include "hotkey/startup.h"
#include "hotkey/summon.h"
#include "savings/savings.h"
#include "shell/command_args.h"
#include "shell/log.h"
#include "shell/plugins/global_shortcut.h"
#include "vocabulary/vocabulary.h"

namespace tuvo {
namespace {

// After a failed change the keys go back to what the settings in memory say; when Hold-Y cannot
// come back, its chord fallback does.
void restore_summon_keys(shell::App& app, const Summon& previous) {
  if (hotkey::apply_summon_settings(app, previous, false)) return;
  Summon fallback = previous;
  fallback.mode = SummonMode::Chord;
  if (auto chord = hotkey::apply_chord(app, fallback); !chord) {
    log::warn(kSettingsLogTarget, "could not restore the summon keys: {}", chord.error());
  }
}

// Applies the keys, saves, and replaces the document; on failure the keys are restored and the
// document in memory and on disk stays as it was.
Status change_settings(shell::App& app, SettingsState& state, const Settings& next) {
  // A change during the start wins over the start's keys, and never waits out its tries.
  hotkey::take_over_summon_keys(app);
  std::lock_guard change(state.change_mutex);
  Settings previous = state.get();
  if (auto applied = hotkey::apply_summon_settings(app, next.summon, true); !applied) {
    restore_summon_keys(app, previous.summon);
    return applied;
  }
  if (auto saved = save_settings(app, next); !saved) {
    restore_summon_keys(app, previous.summon);
    return saved;
  }
  state.replace(next);
  return {};
}

}  // namespace

Status check_chord(std::string_view chord) {
  auto shortcut = shell::parse_shortcut(chord);
  if (!shortcut) return fail(format("'{}' is not a valid shortcut: {}", chord, shortcut.error()));
  // A chord can parse and still be refused: a lone key has no modifier bits set.
  if (shortcut->modifiers == 0) {
    return fail(format("'{}' needs at least one modifier key (Ctrl, Alt, Shift or Cmd)", chord));
  }
  return {};
}

void announce_settings(shell::App& app, const Settings& settings) {
  // A failed announcement is only logged, because the change itself is already saved.
  if (auto sent = app.emit(kSettingsChangedEvent, settings_to_json(settings)); !sent) {
    log::warn(kSettingsLogTarget, "could not announce new settings: {}", sent.error());
  }
}

void get_settings(shell::App& app, shell::Invocation& call) {
  auto state = shell::require_state<SettingsState>(app, "SettingsState");
  if (!state) return call.responder.reject(state.error());
  call.responder.resolve(settings_to_json((*state)->get()));
}

void set_settings(shell::App& app, shell::Invocation& call) {
  auto state = shell::require_state<SettingsState>(app, "SettingsState");
  if (!state) return call.responder.reject(state.error());
  auto value = shell::arg<Json>(call, "settings");
  if (!value) return call.responder.reject(value.error());
  auto parsed = parse_settings(*value);
  if (!parsed) return call.responder.reject(shell::argument_error(call, "settings", parsed.error()));
  Settings next = std::move(*parsed);
  // Normalising comes before the chord check, so the text that is checked is the one applied,
  // saved and returned.
  normalize_settings(next);
  if (auto chord = check_chord(next.summon.chord); !chord) return call.responder.reject(chord.error());
  if (auto changed = change_settings(app, **state, next); !changed) return call.responder.reject(changed.error());
  announce_settings(app, next);
  call.responder.resolve(settings_to_json(next));
}

void reset_everything(shell::App& app, shell::Invocation& call) {
  auto state = shell::require_state<SettingsState>(app, "SettingsState");
  if (!state) return call.responder.reject(state.error());
  const Settings defaults;
  if (auto changed = change_settings(app, **state, defaults); !changed) {
    return call.responder.reject(changed.error());
  }
  announce_settings(app, defaults);
  {
    // The block ends the guard before the savings are written; `lock` is declared first so that
    // the mutex outlives its guard.
    auto lock = vocabulary::vocabulary_lock(app);
    std::lock_guard guard(lock->mutex);
    // An error here rejects the call with the settings already reset and the savings not yet
    // touched.
    if (auto saved = vocabulary::save_vocabulary(app, {}); !saved) return call.responder.reject(saved.error());
  }
  if (auto saved = savings::save_savings(app, {}); !saved) return call.responder.reject(saved.error());
  log::info(kSettingsLogTarget, "settings, vocabulary and token savings were reset");
  call.responder.resolve(settings_to_json(defaults));
}

}  // namespace tuvo
