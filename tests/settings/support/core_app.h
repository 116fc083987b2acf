#pragma once
// An app on the in-process window system with the stores in a test folder, a recording
// stand-in for the global-shortcut grabs, and the core's managed states with a keyboard-access
// answer and a key-hook start the test controls.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "hotkey/hook.h"
#include "hotkey/keyboard_trust.h"
#include "hotkey/notice.h"
#include "lib/command_table.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/store.h"

namespace tuvo::test {

// What the stand-in grabber saw, and how it should fail.
struct ShortcutGrabs {
  std::mutex mutex;
  std::vector<std::string> grabbed;  // key texts of the shortcuts grabbed now, "Control+Shift+Y"
  std::vector<std::function<void()>> handlers;
  int grab_failures_left = 0;            // the next grabs that fail as if another program held the chord
  std::set<std::string> held_elsewhere;  // key texts another program holds: their grabs fail
  bool fail_ungrab = false;
  int grab_calls = 0;

  static std::string describe(const shell::Shortcut& shortcut);
  std::vector<std::string> current() {
    std::lock_guard lock(mutex);
    return grabbed;
  }
  // As if the user pressed the grabbed chord `text` (as describe() writes it).
  bool press(const std::string& text);
};

class FakeShortcutBackend final : public shell::ShortcutBackend {
 public:
  explicit FakeShortcutBackend(std::shared_ptr<ShortcutGrabs> grabs) : grabs_(std::move(grabs)) {}
  Status grab(const shell::Shortcut& shortcut, std::function<void()> on_press) override;
  Status ungrab(const shell::Shortcut& shortcut) override;

 private:
  std::shared_ptr<ShortcutGrabs> grabs_;
};

// The command bodies a test drives, by name; Task bodies run on the app's worker threads.
using CommandRoutes = std::map<std::string, commands::CommandSpec, std::less<>>;
CommandRoutes routes_for(std::initializer_list<commands::CommandSpec> specs);

struct CoreAppOptions {
  bool core_states = true;  // SettingsState, HookState, NoticeState, KeyboardTrust
  CommandRoutes commands;
  // Adds plugins beyond the store, such as the global shortcuts.
  std::function<void(shell::AppBuilder&)> extra_plugins;
};

// The global-shortcut plugin on the stand-in grabber.
std::function<void(shell::AppBuilder&)> fake_shortcuts(const std::shared_ptr<ShortcutGrabs>& grabs);

class CoreApp {
 public:
  explicit CoreApp(std::filesystem::path store_dir, CoreAppOptions options = {});
  ~CoreApp();

  shell::App& app() { return *app_; }
  shell::fake::FakeBackend& fake() { return *fake_; }
  shell::fake::FakeWindow& mascot() { return *fake_->window("mascot"); }
  shell::fake::FakeWindow& chat() { return *fake_->window("chat"); }
  const std::filesystem::path& store_dir() const { return store_dir_; }

  shell::Answer invoke(const std::string& command, Json args = Json::object());

  // Keyboard access as the summon keys see it.
  std::atomic<bool> trusted{true};
  // How the key hook's start answers; counts starts.
  std::atomic<bool> hook_starts{true};
  std::atomic<int> hook_start_calls{0};

  std::shared_ptr<SettingsState> settings_state() { return app_->state<SettingsState>(); }
  std::shared_ptr<hotkey::HookState> hook() { return app_->state<hotkey::HookState>(); }
  std::optional<hotkey::Notice> pending_notice() { return app_->state<hotkey::NoticeState>()->get(); }
  // Events delivered to a window so far, after pumping the main thread.
  std::vector<shell::fake::DeliveredEvent> events(std::string_view label, std::string_view name);

 private:
  std::filesystem::path store_dir_;
  shell::fake::FakeBackend* fake_ = nullptr;
  std::unique_ptr<shell::App> app_;
};

Json read_json_file(const std::filesystem::path& file);
void write_text_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tuvo::test
