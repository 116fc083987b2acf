#pragma once
// The running application: its windows, managed states, plugins, events and lifecycle.
// Features get an `App&` and use only this interface, never the window system directly.

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/backend.h"
#include "shell/config.h"
#include "shell/plugin.h"
#include "shell/task_pool.h"
#include "shell/window.h"

namespace tuvo::shell {

class App;

// Answers one app command: returns false when it does not know the name (the framework then
// answers "Command {} not found").
using CommandHandler = std::function<bool(App&, Invocation&)>;
using MenuHandler = std::function<void(App&, const std::string& id)>;
using SetupHook = std::function<Status(App&)>;

struct RunEvent {
  enum class Type { ExitRequested, Exit } type = Type::Exit;
  std::optional<int> code;  // ExitRequested: the code asked for, none when the last window closed
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};
using RunEventHandler = std::function<void(App&, RunEvent&)>;

class App {
 public:
  App(AppConfig config, std::unique_ptr<Backend> backend);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  [[nodiscard]] const AppConfig& config() const { return config_; }
  Backend& backend() { return *backend_; }

  // Managed state: added once per type, looked up by type.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template <class P>
  [[nodiscard]] P* plugin() const {
    for (const auto& p : plugins_) {
      if (auto* typed = dynamic_cast<P*>(p.get())) return typed;
    }
    return nullptr;
  }

  // Windows (main thread).
  Result<Window*> create_window(const WindowOptions& options);
  [[nodiscard]] Window* get_window(std::string_view label) const;
  [[nodiscard]] std::vector<Window*> windows() const;
  Result<std::vector<Monitor>> available_monitors();
  Result<std::optional<Monitor>> primary_monitor();

  // Events to the page. Safe from any thread; delivered in order on the main thread.
  Status emit(std::string_view event, const Json& payload);
  Status emit_to(std::string_view label, std::string_view event, const Json& payload);

  Status create_tray(const TrayOptions& options);
  void show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done);
  void show_file_dialog(const FileDialog& dialog, FileDialogCallback done);
  void set_accessory_mode();

  // Asks the app to end with this code. Safe from any thread; the exit handler runs first.
  void exit(int code);
  // Runs `fn` on the main thread. Safe from any thread.
  void run_on_main(std::function<void()> fn);
  // Runs `task` on the asynchronous runtime's worker threads.
  void spawn(std::function<void()> task);

  // The framework's side of the page bridge (used by backends and the fake).
  void handle_invocation(Invocation call);
  void handle_menu(const std::string& id);

 private:
  friend class AppBuilder;
  friend int run(App& app, const RunEventHandler& on_event);

  void route_builtin(Invocation& call);
  void request_exit(std::optional<int> code);
  // What follows the main loop: the plugins' last steps around the exit's run event.
  void finish_run(int code);

  AppConfig config_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler command_handler_;
  MenuHandler menu_handler_;
  SetupHook setup_hook_;
  RunEventHandler run_event_handler_;

  mutable std::mutex states_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::atomic<bool> exiting_{false};
  std::unique_ptr<TaskPool> tasks_;
};

class AppBuilder {
 public:
  AppBuilder(AppConfig config, std::unique_ptr<Backend> backend);

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    app_->manage<T>(std::move(state));
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& menu_handler(MenuHandler handler);
  AppBuilder& setup(SetupHook hook);

  // Initialises the backend and sets up the plugins in order.
  Result<std::unique_ptr<App>> build();

 private:
  std::unique_ptr<App> app_;
};

// Runs the main loop: the setup hook first (a failure ends the process with an error report),
// then events until exit. Returns the exit code after the exit handler and plugins ran.
int run(App& app, const RunEventHandler& on_event);

}  // namespace tuvo::shell
