#pragma once
// What the framework needs of a window system: the GTK + WebKitGTK implementation and the
// in-process fake used by tests both provide it. Every call happens on the main thread except
// post() and quit(), which any thread may call.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/dialogs.h"
#include "shell/geometry.h"
#include "shell/invocation.h"
#include "shell/menu.h"
#include "shell/window.h"

namespace tuvo::shell {

struct AppConfig;

// Calls a backend makes into the framework.
struct BackendHooks {
  // A page called a command; the backend fills in the calling window's label.
  std::function<void(Invocation)> on_invoke;
  // A tray or context menu item was chosen.
  std::function<void(const std::string& id)> on_menu;
  // SIGTERM, SIGINT or SIGHUP arrived (called on the main thread).
  std::function<void()> on_signal_exit;
  // The X server ended under the windows (the session ended): the window system cannot go on and
  // the process ends once this returns, so the app takes its last steps here (on the main thread).
  std::function<void()> on_display_lost;
};

class Backend {
 public:
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend() = default;

  // Called once before anything else.
  virtual Status init(const AppConfig& config, BackendHooks hooks) = 0;

  // Builds a window with its web view, loading `options.page` from the app's origin.
  virtual Result<Window*> create_window(const WindowOptions& options) = 0;
  [[nodiscard]] virtual Window* find_window(std::string_view label) const = 0;
  [[nodiscard]] virtual std::vector<Window*> windows() const = 0;

  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // Delivers an event to the page in one window.
  virtual Status send_event(Window& window, std::string_view event, const Json& payload) = 0;

  virtual Status create_tray(const TrayOptions& options) = 0;
  virtual void show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done) = 0;
  virtual void show_file_dialog(const FileDialog& dialog, FileDialogCallback done) = 0;

  // No taskbar or pager entry for the app's windows.
  virtual void set_accessory_mode() = 0;

  // Runs `fn` on the main thread. Safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs the main loop, calling `on_ready` once it runs; returns the exit code given to quit().
  virtual int run(std::function<void()> on_ready) = 0;
  // Stops the main loop with this exit code. Safe from any thread.
  virtual void quit(int code) = 0;
};

}  // namespace tuvo::shell
