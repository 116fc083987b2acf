#pragma once
// The app's two windows: the small always-on-top mascot, which remembers where the user put
// it, and the chat panel, which opens beside the mascot and follows it while open.

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "windows/placement.h"

namespace tuvo::windows {

inline constexpr std::string_view kMascotLabel = "mascot";
inline constexpr std::string_view kChatLabel = "chat";
inline constexpr std::string_view kWindowStateStore = "window-state.json";
inline constexpr std::string_view kMascotPositionKey = "mascot_position";
inline constexpr std::string_view kLogTarget = "app_lib::windows";

class WindowLayoutState {
 public:
  void mark_programmatic_move();
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> last_programmatic_move() const;
  void set_chat_offset(std::pair<int32_t, int32_t> offset);
  [[nodiscard]] std::pair<int32_t, int32_t> chat_offset() const;

 private:
  mutable std::mutex move_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_programmatic_move_;
  mutable std::mutex offset_mutex_;
  std::pair<int32_t, int32_t> chat_offset_{0, 0};
};

shell::WindowOptions mascot_window_options();
shell::WindowOptions chat_window_options();

// Builds both windows: the mascot placed and shown, the chat hidden.
Status create_windows(shell::App& app);

std::vector<ScreenRect> list_monitor_rects(shell::App& app);
ScreenRect find_primary_monitor_rect(shell::App& app, const std::vector<ScreenRect>& rects);
void save_mascot_position(shell::App& app, int32_t x, int32_t y);
Result<shell::Window*> require_window(shell::App& app, std::string_view label);

void on_mascot_window_event(shell::App& app, shell::WindowEvent& event);
void on_chat_window_event(shell::App& app, shell::WindowEvent& event);

// Commands of the page.
void show_chat(shell::App& app, shell::Invocation& call);
void hide_chat(shell::App& app, shell::Invocation& call);
void focus_chat(shell::App& app, shell::Invocation& call);
Status show_chat_beside_mascot(shell::App& app);

}  // namespace tuvo::windows
