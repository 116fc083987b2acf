/*
 * Simulates global-shortcut grabs in memory: a grab appends a chord's text and its handler to two
 * parallel lists, an ungrab erases both at the same index, and a press finds the handler by text
 * and runs it. The test and the plugin's backend share one grabs object, guarded by its mutex.
 */
#include "settings/support/core_app.h"

namespace tuvo::test {

// The modifier order is fixed, so equal shortcuts give equal text: Super and Alt with key K always
// give "Alt+Super+K".
std::string ShortcutGrabs::describe(const shell::Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & shell::Shortcut::Control) out += "Control+";
  if (shortcut.modifiers & shell::Shortcut::Alt) out += "Alt+";
  if (shortcut.modifiers & shell::Shortcut::Shift) out += "Shift+";
  if (shortcut.modifiers & shell::Shortcut::Super) out += "Super+";
  return out + shortcut.key;
}

bool ShortcutGrabs::press(const std::string& text) {
  // The handler is copied out and called after the lock is released, since one that grabs or
  // ungrabs would lock this mutex again.
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < grabbed.size(); ++i) {
      if (grabbed[i] == text) handler = handlers[i];
    }
  }
  if (!handler) return false;
  handler();
  return true;
}

Status FakeShortcutBackend::grab(const shell::Shortcut& shortcut, std::function<void()> on_press) {
  std::lock_guard lock(grabs_->mutex);
  ++grabs_->grab_calls;
  auto text = ShortcutGrabs::describe(shortcut);
  if (grabs_->grab_failures_left > 0 || grabs_->held_elsewhere.contains(text)) {
    if (grabs_->grab_failures_left > 0) --grabs_->grab_failures_left;
    return fail("the chord is taken by another program");
  }
  grabs_->grabbed.push_back(std::move(text));
  grabs_->handlers.push_back(std::move(on_press));
  return {};
}

Status FakeShortcutBackend::ungrab(const shell::Shortcut& shortcut) {
  std::lock_guard lock(grabs_->mutex);
  if (grabs_->fail_ungrab) return fail("the display went away");
  auto text = ShortcutGrabs::describe(shortcut);
  // Ungrabbing a chord that is not in the list succeeds and changes nothing.
  for (size_t i = 0; i < grabs_->grabbed.size(); ++i) {
    if (grabs_->grabbed[i] == text) {
      grabs_->grabbed.erase(grabs_->grabbed.begin() + static_cast<std::ptrdiff_t>(i));
      grabs_->handlers.erase(grabs_->handlers.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return {};
}

std::function<void(shell::AppBuilder&)> fake_shortcuts(const std::shared_ptr<ShortcutGrabs>& grabs) {
  return [grabs](shell::AppBuilder& builder) {
    builder.plugin(std::make_unique<shell::GlobalShortcutPlugin>(std::make_unique<FakeShortcutBackend>(grabs)));
  };
}

}  // namespace tuvo::test
