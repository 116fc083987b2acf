#pragma once
// Global shortcuts: a key chord such as "CommandOrControl+Shift+Y" that fires from anywhere
// on the desktop. On X11 a passive grab on the root window for every Lock/NumLock variant;
// a press is reported once per physical press, on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/plugin.h"

namespace tuvo::shell {

struct Shortcut {
  enum Modifier : uint32_t { Control = 1, Shift = 2, Alt = 4, Super = 8 };
  uint32_t modifiers = 0;
  std::string key;   // the key's name in the accelerator syntax: "Y", "F5", "Space"
  std::string text;  // the text it was parsed from

  bool operator==(const Shortcut& other) const { return modifiers == other.modifiers && key == other.key; }
};

// Parses the accelerator syntax the settings page records: modifiers CommandOrControl (Control
// on Linux), Control/Ctrl, Super/Cmd/Command/Meta, Alt/Option, Shift and exactly one key, joined
// by "+", case-insensitive. The error text says what is wrong ("unknown key 'Foo'").
Result<Shortcut> parse_shortcut(std::string_view text);

// Where grabs happen: X11 in the app, a fake in tests.
class ShortcutBackend {
 public:
  virtual ~ShortcutBackend() = default;
  // `on_press` may be called on any thread.
  virtual Status grab(const Shortcut& shortcut, std::function<void()> on_press) = 0;
  virtual Status ungrab(const Shortcut& shortcut) = 0;
};

// The X11 grabber, on its own display connection and thread.
std::unique_ptr<ShortcutBackend> make_x11_shortcut_backend();

class GlobalShortcutPlugin final : public Plugin {
 public:
  explicit GlobalShortcutPlugin(std::unique_ptr<ShortcutBackend> backend = nullptr);  // nullptr: X11
  ~GlobalShortcutPlugin() override;

  [[nodiscard]] std::string_view name() const override { return "global-shortcut"; }
  Status setup(App& app) override;
  void on_exit(App& app) override;

  // The handler runs on the main thread once per press. Registering a registered shortcut
  // again fails; another program holding the chord fails with a message.
  Status register_shortcut(const Shortcut& shortcut, std::function<void()> on_press);
  Status unregister(const Shortcut& shortcut);
  Status unregister_all();
  [[nodiscard]] bool is_registered(const Shortcut& shortcut) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tuvo::shell
