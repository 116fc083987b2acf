/*
 * Declares the backend that owns the main loop, the web context and settings, the windows and the
 * tray icon. init() has to succeed first: without it create_window() and create_tray() fail and
 * run() returns 1. run() then blocks in the GLib loop, which also carries out posted work, until
 * quit() stops it.
 */
#pragma once
// The window system on GTK 3 and WebKitGTK 4.1 under X11 (forced, also under Wayland).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/shared_context.h"
#include "shell/gtk/tray.h"

namespace tuvo::shell::gtk {

class GtkBackend final : public Backend {
 public:
  GtkBackend() = default;
  ~GtkBackend() override;

  Status init(const AppConfig& config, BackendHooks hooks) override;
  Result<Window*> create_window(const WindowOptions& options) override;
  [[nodiscard]] Window* find_window(std::string_view label) const override;
  [[nodiscard]] std::vector<Window*> windows() const override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status send_event(Window& window, std::string_view event, const Json& payload) override;
  Status create_tray(const TrayOptions& options) override;
  void show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done) override;
  void show_file_dialog(const FileDialog& dialog, FileDialogCallback done) override;
  void set_accessory_mode() override;
  void post(std::function<void()> fn) override;
  int run(std::function<void()> on_ready) override;
  void quit(int code) override;

  [[nodiscard]] GtkWebWindow* gtk_window(std::string_view label) const;
  [[nodiscard]] const TrayIcon* tray() const { return tray_.get(); }
  [[nodiscard]] WebKitWebContext* web_context() const { return context_; }

 private:
  static gboolean on_exit_signal(gpointer self);

  // Configuration, hooks and view labels shared with the windows; null until init() has started
  // GTK.
  std::shared_ptr<SharedContext> shared_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<guint> signal_sources_;
  // Callers of create_window() get plain pointers; ownership stays here. Later views are related
  // to the front window's view.
  std::vector<std::unique_ptr<GtkWebWindow>> windows_;
  std::unique_ptr<TrayIcon> tray_;
  // Set by the first quit(), whose code is the one run() returns; later codes are ignored.
  std::atomic<bool> quit_requested_{false};
  std::atomic<int> exit_code_{0};
  // Posted work holds this weakly and is dropped once the destructor has cleared it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tuvo::shell::gtk

namespace tuvo::shell {

// A backend for the real desktop; its init() fails with a clear message when there is no X
// display.
std::unique_ptr<Backend> make_gtk_backend();

}  // namespace tuvo::shell
