#include "listener/loop.h"

#include <sys/stat.h>

#include <system_error>

#include "base/stoppable_thread.h"
#include "hotkey/keyboard_trust.h"
#include "hotkey/summon.h"
#include "platform/regular_file.h"
#include "shell/log.h"
#include "shell/plugins/global_shortcut.h"

namespace tuvo::listener {
namespace {

namespace fs = std::filesystem;

// The settings store is a small document; anything larger is not a settings file.
constexpr size_t kMaxSettingsBytes = size_t{1} << 20;

// Nanoseconds are kept so that two saves within one second still count as different times. Any
// stat failure reads as no file.
std::optional<FileTime> modification_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<std::string> read_settings_file(const fs::path& path) {
  auto bytes = platform::read_small_file(path, kMaxSettingsBytes);
  // An unreadable or oversized file becomes nothing, which summon_from_settings_file turns into
  // the defaults.
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool press_in_progress(hotkey::HookState& hook) {
  std::lock_guard lock(hook.shared->hold_mutex);
  return hook.shared->hold.kind != hotkey::HoldState::Kind::Idle;
}

// A listener whose program was removed (a replaced one opens the program installed now) would
// swallow every hold for nothing: it ends, which lets go of its keys and its lock.
void end_without_program(shell::App& app) {
  log::info(kRunLogTarget, "summon listener: Tuvo was removed; the listener ends");
  app.exit(0);
}

}  // namespace

SummonListener::SummonListener(shell::App& app, const fs::path& data_dir, hotkey::SummonCallback summon,
                               std::shared_ptr<LastOpen> last_open, std::shared_ptr<KeyHandover> handover)
    : app_(app),
      running_lock_path_(data_dir / "tuvo-running.lock"),
      settings_path_(data_dir / std::string(kSettingsFile)),
      callback_(std::move(summon)),
      last_open_(std::move(last_open)),
      handover_(std::move(handover)) {
  // Both callbacks capture this, so the destructor has to detach them before the members go away;
  // detaching also waits for a callback that is still running.
  handover_->attach({.let_go = [this] { let_go_of_keys(); },
                     .bind_again =
                         [this] {
                           // let_go_of_keys leaves applied_ as it was, so it still names the
                           // binding to restore; a resting listener has nothing to restore.
                           if (applied_.kind != ListenerBinding::Kind::None) apply(applied_);
                         }});
}

SummonListener::~SummonListener() {
  // A summon action still waiting for its opened app finds nothing to take back.
  handover_->detach();
}

void SummonListener::iterate() {
  const bool app_running = platform::is_lock_held(running_lock_path_);
  // A summon right after the app quits must not be held back by the last opening. Cleared
  // outside the handover's lock: an opening holds `last_open` while it lets go of the keys.
  if (app_running) last_open_->clear();
  auto keys = handover_->hold();
  // At 100 ms a pass, ticks 0, 10 and 20 look again, about once a second. While the app runs
  // nothing is looked up, since the desired binding is None whatever the settings say.
  if (!app_running && (recheck_ || tick_ % kSettingsCheckEvery == 0)) recheck_settings_and_access();
  const ListenerBinding desired = desired_binding(app_running, summon_, last_trusted_);
  const bool pressing = press_in_progress(hook_);
  ++tick_;
  // When resting is put off by a press under way, applied_ stays unchanged, so the next pass tries
  // again.
  if (binding_needs_apply(desired, applied_, pressing)) apply(desired);
  // The first pass after the app ends looks at everything again at once.
  recheck_ = app_running;
}

void SummonListener::recheck_settings_and_access() {
  // The time is taken before the content is read: a save in between gives a newer time at the next
  // look and is read then, instead of being missed.
  const auto look = look_at_settings(recheck_, last_mtime_, modification_time(settings_path_));
  last_mtime_ = look.last_time;
  if (look.read) summon_ = summon_from_settings_file(read_settings_file(settings_path_));

  const bool trusted = hotkey::keyboard_access_trusted(app_);
  if (trusted != last_trusted_ || recheck_) {
    log::info(kRunLogTarget, "summon listener: Accessibility granted: {}", trusted);
  }
  last_trusted_ = trusted;
}

// Runs under the handover's lock, from the summon action. Since applied_ does not change, the
// passes made while the app is still starting see no difference and do not grab the keys back.
void SummonListener::let_go_of_keys() {
  (void)hotkey::unregister_all_shortcuts(app_);
  hotkey::set_app_focused(hook_, true);
}

// Callers hold the handover's lock, either through iterate's hold() or inside take_back, so
// nothing here may lock it again.
void SummonListener::apply(const ListenerBinding& desired) {
  // Whatever was let go of for an opening is superseded.
  handover_->bound();
  // Undoes the focus that let_go_of_keys pretended, or the hook would go on leaving the keys
  // alone.
  hotkey::set_app_focused(hook_, false);
  (void)hotkey::unregister_all_shortcuts(app_);
  switch (desired.kind) {
    case ListenerBinding::Kind::None:
      hotkey::disable_key_hook(hook_);
      log::info(kRunLogTarget, "Tuvo is running; summon listener resting");
      break;
    case ListenerBinding::Kind::HoldY:
      if (auto started = hotkey::start_key_hook(hook_, callback_); started) {
        // The threshold is in place before the hook is enabled, and the notice comes last, so a
        // hook that wakes up finds the new values.
        hook_.shared->requested_threshold_ms.store(desired.threshold_ms);
        {
          std::lock_guard lock(hook_.shared->hold_mutex);
          hook_.shared->threshold_ms = hotkey::clamp_threshold(desired.threshold_ms);
        }
        hook_.shared->enabled.store(true);
        hotkey::notify_hook_changed(*hook_.shared);
        log::info(kRunLogTarget, "summon listener: listening for Hold-Y");
      } else {
        log::warn(kRunLogTarget, "summon listener: Hold-Y unavailable ({}); using the shortcut", started.error());
        // A Hold-Y binding carries an empty chord, so the fallback takes the one from the
        // settings.
        register_listener_chord(app_, summon_.chord, callback_);
      }
      break;
    case ListenerBinding::Kind::Chord:
      hotkey::disable_key_hook(hook_);
      register_listener_chord(app_, desired.chord, callback_);
      break;
  }
  // Also after a failure: a failed binding waits until the desired one changes.
  applied_ = desired;
}

void register_listener_chord(shell::App& app, const std::string& chord, const hotkey::SummonCallback& callback) {
  auto shortcut = shell::parse_shortcut(chord);
  if (!shortcut) return log::warn(kRunLogTarget, "summon listener: invalid shortcut '{}'", chord);
  auto* plugin = app.plugin<shell::GlobalShortcutPlugin>();
  if (plugin == nullptr) {
    return log::warn(kRunLogTarget, "summon listener: could not register '{}': {}", chord,
                     "the global-shortcut plugin is not installed");
  }
  // The handler holds its own share of the callback and does not depend on the listener object
  // staying alive.
  if (auto registered = plugin->register_shortcut(*shortcut, [callback] { listener_chord_handler(callback); });
      !registered) {
    return log::warn(kRunLogTarget, "summon listener: could not register '{}': {}", chord, registered.error());
  }
  log::info(kRunLogTarget, "summon listener: listening for the shortcut");
}

void listener_chord_handler(const hotkey::SummonCallback& callback) {
  if (callback && *callback) (*callback)();
}

// Members are destroyed in reverse order, so the thread goes before the lock it runs under.
struct ListenerRuntime::Impl {
  platform::FileLock lock;
  std::optional<StoppableThread> thread;
};

ListenerRuntime::ListenerRuntime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ListenerRuntime::~ListenerRuntime() {
  stop();
}

void ListenerRuntime::stop() {
  if (impl_->thread) impl_->thread->stop();
}

Result<std::shared_ptr<ListenerRuntime>> ListenerRuntime::start(shell::App& app, fs::path data_dir,
                                                                platform::FileLock listener_lock) {
  // Built in place: the thread member cannot move.
  std::unique_ptr<Impl> impl(new Impl{std::move(listener_lock), std::nullopt});
  try {
    // The kernel keeps 15 characters of the name: "tuvo-summon-lis".
    impl->thread.emplace(
        "tuvo-summon-listener", [&app, data_dir = std::move(data_dir)](const StoppableThread::Pause& pause) {
          auto last_open = std::make_shared<LastOpen>();
          auto handover = std::make_shared<KeyHandover>();
          OpenPorts ports = system_open_ports();
          ports.let_go_of_keys = [handover] { return handover->let_go(); };
          ports.take_keys_back = [handover](KeyHandover::Ticket ticket) { handover->take_back(ticket); };
          ports.program_gone = [&app] { end_without_program(app); };
          const auto program = ports.executable;
          auto open = std::make_shared<const std::function<void()>>(
              [last_open, ports = std::move(ports)] { open_app_from_listener(*last_open, ports); });
          SummonListener listener(app, data_dir, open, last_open, handover);
          for (uint32_t pass = 0;; ++pass) {
            listener.iterate();
            // Looked at as often as the settings, so that no hold waits to find it.
            if (pass % kSettingsCheckEvery == 0 && !program()) return end_without_program(app);
            if (!pause(kListenerPeriod)) return;
          }
        });
  } catch (const std::system_error& e) {
    return fail(format("cannot start the summon listener's thread: {}", e.what()));
  }
  return std::shared_ptr<ListenerRuntime>(new ListenerRuntime(std::move(impl)));
}

}  // namespace tuvo::listener
