#pragma once
// A window system without windows, for a process that only listens (the background listener):
// its main loop is a poll(2) on two descriptors (work posted from any thread, and the exit
// signals), so the process loads neither GTK nor the web engine.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/doorbell.h"
#include "shell/backend.h"

namespace tuvo::shell {

class WindowlessBackend final : public Backend {
 public:
  WindowlessBackend();
  ~WindowlessBackend() override;

  // Fails when the loop's descriptors cannot be made.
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

  BackendHooks hooks_;
  platform::Doorbell wake_;
  std::unique_ptr<ExitSignals> signals_;
  std::mutex mutex_;  // guards posted_
  std::deque<std::function<void()>> posted_;
  std::atomic<bool> quit_requested_{false};
  std::atomic<int> exit_code_{0};
};

std::unique_ptr<Backend> make_windowless_backend();

}  // namespace tuvo::shell
