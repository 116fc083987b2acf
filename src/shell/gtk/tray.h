#pragma once
// The tray icon: an AppIndicator (StatusNotifierItem) with the app's menu. With no
// StatusNotifier host it shows in the desktop's XEmbed system tray instead; with neither nothing
// shows, and the app runs on.

#include <memory>
#include <string>

#include "base/result.h"
#include "shell/gtk/menus.h"
#include "shell/menu.h"

namespace tuvo::shell::gtk {

class TrayIcon {
 public:
  static Result<std::unique_ptr<TrayIcon>> create(const TrayOptions& options, const MenuChoice& on_choose,
                                                  const std::string& fallback_dir);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // The folder holding the icon image, empty when the icon has no image.
  [[nodiscard]] const std::string& icon_dir() const { return icon_dir_; }

 private:
  TrayIcon() = default;

  void* indicator_ = nullptr;  // AppIndicator*
  void* menu_ = nullptr;       // GtkWidget*, owned (sunk)
  std::string icon_dir_;
  std::string icon_file_;
};

}  // namespace tuvo::shell::gtk
