#pragma once
// A window system without windows, for a process that only listens (the background listener):
// its main loop is a poll(2) on its descriptors (work posted from any thread, the exit signals,
// and the X display's connection), so the process loads neither GTK nor the web engine.
//
// Like any X client it lives on its display: without one it cannot start, and when the display's
// connection ends (the X server ended with the user's session) the run ends with code 1, so
// that nothing of the process stays on to hold what the next session needs.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/doorbell.h"
#include "platform/x11_keyboard.h"
#include "shell/backend.h"

namespace tuvo::shell {

struct WindowlessOptions {
  // Opens the display named by DISPLAY and ends the run when its connection ends. Only tests of
  // the loop itself go without one.
  bool follow_display = true;
};

class WindowlessBackend final : public Backend {
 public:
  explicit WindowlessBackend(WindowlessOptions options = {});
  ~WindowlessBackend() override;

  // Fails when the loop's descriptors cannot be made, or the display it follows cannot be opened.
  Status init(const AppConfig& config, BackendHooks hooks) override;
  // There are no windows, tray or dialogs: making one fails, and a dialog answers as dismissed.
  Result<Window*> create_window(const WindowOptions& options) override;
  [[nodiscard]] Window* find_window(std::string_view label) const override;
  [[nodiscard]] std::vector<Window*> windows() const override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status send_event(Window& window, std::string_view event, const Json& payload) override;
  Status create_tray(const TrayOptions& options) override;
  void show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done) override;
  void show_file_dialog(const FileDialog& dialog, FileDialogCallback done) override;
  void set_accessory_mode() override {}
  void post(std::function<void()> fn) override;
  int run(std::function<void()> on_ready) override;
  void quit(int code) override;

  class ExitSignals;

 private:
  void run_posted();
  void on_exit_signal();
  // Reads what the display sent (nothing this process asked for); false once its connection ended.
  bool display_still_open();

  WindowlessOptions options_;
  BackendHooks hooks_;
  platform::Doorbell wake_;
  std::unique_ptr<ExitSignals> signals_;
  std::optional<platform::x11::Connection> display_;
  std::mutex mutex_;  // guards posted_
  std::deque<std::function<void()>> posted_;
  std::atomic<bool> quit_requested_{false};
  std::atomic<int> exit_code_{0};
};

std::unique_ptr<Backend> make_windowless_backend(WindowlessOptions options = {});

}  // namespace tuvo::shell
