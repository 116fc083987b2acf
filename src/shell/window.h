#pragma once
// A top-level window holding exactly one web view that shows the app's page.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/geometry.h"
#include "shell/menu.h"

namespace tuvo::shell {

struct WindowOptions {
  std::string label;
  std::string title;
  std::string page = "index.html";
  double width = 800;  // inner size in logical points
  double height = 600;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool shadow = true;
  bool background_throttling = true;
  bool file_drop = true;
};

enum class WindowEventType { Moved, Resized, Focused, CloseRequested, Destroyed, FileDrop };

struct WindowEvent {
  WindowEventType type = WindowEventType::Moved;
  PhysicalPosition position;       // Moved: the new outer position
  PhysicalSize size;               // Resized
  bool focused = false;            // Focused: gained (true) or lost
  std::vector<std::string> paths;  // FileDrop

  // Only meaningful inside a CloseRequested handler: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position() const = 0;
  [[nodiscard]] virtual Result<PhysicalSize> outer_size() const = 0;
  [[nodiscard]] virtual Result<bool> is_visible() const = 0;
  [[nodiscard]] virtual Result<bool> is_focused() const = 0;
  // The monitor holding most of the window, or nothing when it is on none.
  [[nodiscard]] virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  [[nodiscard]] virtual Result<double> scale_factor() const = 0;

  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  // Pops the menu up over this window at the pointer.
  virtual Status popup_menu(const Menu& menu) = 0;
  // Starts moving the window with the pointer, as a title-bar drag would.
  virtual Status start_dragging() = 0;

  // Handlers run on the main thread, in the order they were added.
  virtual void on_event(WindowEventHandler handler) = 0;
};

}  // namespace tuvo::shell
