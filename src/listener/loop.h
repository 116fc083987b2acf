#pragma once
// The listener loop: every 100 ms it looks whether the app runs, re-reads the summon settings
// when they may have changed, and binds the summon keys (the Hold-Y hook or the chord) to
// opening the app, or rests while the app holds them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "hotkey/hook.h"
#include "listener/binding.h"
#include "listener/key_handover.h"
#include "listener/open_app.h"
#include "platform/file_lock.h"
#include "settings/settings.h"
#include "shell/app.h"

namespace tuvo::listener {

inline constexpr std::chrono::milliseconds kListenerPeriod{100};
inline constexpr uint32_t kSettingsCheckEvery = 10;

class SummonListener {
 public:
  // `summon` runs when the bound keys are used; the loop clears `last_open` while the app runs.
  // The keys are let go of and taken back through `handover`.
  SummonListener(shell::App& app, const std::filesystem::path& data_dir, hotkey::SummonCallback summon,
                 std::shared_ptr<LastOpen> last_open,
                 std::shared_ptr<KeyHandover> handover = std::make_shared<KeyHandover>());
  SummonListener(const SummonListener&) = delete;
  SummonListener& operator=(const SummonListener&) = delete;
  ~SummonListener();

  // One pass of the loop, without its pause.
  void iterate();

  [[nodiscard]] const ListenerBinding& applied() const { return applied_; }
  [[nodiscard]] const Summon& summon() const { return summon_; }
  hotkey::HookState& hook() { return hook_; }
  [[nodiscard]] const std::shared_ptr<KeyHandover>& handover() const { return handover_; }

 private:
  void recheck_settings_and_access();
  void apply(const ListenerBinding& desired);
  // The app being opened takes the keys: the chord is given up, and the hook lets go of its
  // grabs as for the app's own focused window, finishing only the press under way.
  void let_go_of_keys();

  shell::App& app_;
  std::filesystem::path running_lock_path_;
  std::filesystem::path settings_path_;
  hotkey::HookState hook_;
  hotkey::SummonCallback callback_;
  std::shared_ptr<LastOpen> last_open_;
  std::shared_ptr<KeyHandover> handover_;
  Summon summon_;
  ListenerBinding applied_;
  uint32_t tick_ = 0;
  bool recheck_ = true;
  std::optional<FileTime> last_mtime_;
  bool last_trusted_ = false;
};

// Parses the chord and registers it with the global-shortcut plugin so that a press runs
// `callback`. Reports only through the log.
void register_listener_chord(shell::App& app, const std::string& chord, const hotkey::SummonCallback& callback);

// The chord's handler: the plugin reports presses only, each once.
void listener_chord_handler(const hotkey::SummonCallback& callback);

// The listener's thread, kept as a state of the listener app: it owns the locked listener lock
// file and runs the loop until the app ends. Once the listener's program has been removed (not
// replaced), found by the loop or by a summon, the loop ends and asks the app to end.
class ListenerRuntime {
 public:
  // Starts the thread "tuvo-summon-listener"; fails when it cannot start.
  static Result<std::shared_ptr<ListenerRuntime>> start(shell::App& app, std::filesystem::path data_dir,
                                                        platform::FileLock listener_lock);
  ListenerRuntime(const ListenerRuntime&) = delete;
  ListenerRuntime& operator=(const ListenerRuntime&) = delete;
  ~ListenerRuntime();

  // Ends the loop and waits for it; the lock stays held until the process ends.
  void stop();

  struct Impl;

 private:
  explicit ListenerRuntime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tuvo::listener
