#pragma once
// A GTK top-level window holding one WebKit web view that shows the app's page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/held_key.h"
#include "shell/gtk/shared_context.h"
#include "shell/gtk/window_shape.h"
#include "shell/window.h"

namespace tuvo::shell::gtk {

class GtkWebWindow final : public Window {
 public:
  // `related` is another window's web view whose web process this one shares, or null.
  GtkWebWindow(std::shared_ptr<SharedContext> shared, const WindowOptions& options, WebKitWebContext* context,
               WebKitSettings* settings, WebKitWebView* related);
  ~GtkWebWindow() override;

  [[nodiscard]] const std::string& label() const override { return options_.label; }
  [[nodiscard]] Result<PhysicalPosition> outer_position() const override;
  [[nodiscard]] Result<PhysicalSize> outer_size() const override;
  [[nodiscard]] Result<bool> is_visible() const override;
  // Reads the cached flag without asking GTK, so it is only as fresh as the last focus change
  // recorded in `focused_`.
  [[nodiscard]] Result<bool> is_focused() const override { return focused_; }
  [[nodiscard]] Result<std::optional<Monitor>> current_monitor() const override;
  [[nodiscard]] Result<double> scale_factor() const override { return scale(); }
  Status set_position(PhysicalPosition position) override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status popup_menu(const Menu& menu) override;
  Status start_dragging() override;
  // Handlers add up; a new one replaces none. `push_back` may reallocate, so adding one while
  // `handlers_` is being iterated would invalidate that loop's iterators.
  void on_event(WindowEventHandler handler) override { handlers_.push_back(std::move(handler)); }

  // Delivers an event to the page (queued until the page has started).
  Status send_to_page(std::string_view event, const Json& payload);
  void set_accessory(bool accessory);

  // This pointer and the one from `web_view` are borrowed: no reference is added, so a caller that
  // keeps one past the window's life must take its own.
  [[nodiscard]] GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  [[nodiscard]] WebKitWebView* web_view() const { return view_; }

 private:
  [[nodiscard]] double scale() const;
  [[nodiscard]] bool mapped() const;
  void report(WindowEvent& event);
  void report_focus(bool focused);
  void dispatch_to_page(const std::string& event, const std::string& payload_json);
  void connect_window_signals();
  void connect_view_signals();

  // Signal handlers.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_move(GtkWidget*, GtkDirectionType, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_draw_clear(GtkWidget*, cairo_t*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);
  static gboolean on_drag_left(gpointer self);
  void deliver_drop(std::vector<std::string> paths);

  std::shared_ptr<SharedContext> shared_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Takes its own reference on the view, so its destructor can still disconnect from it after GTK
  // has dropped the widget.
  std::unique_ptr<HeldKey> held_key_;
  std::unique_ptr<WindowShape> shape_;  // transparent windows only
  std::vector<WindowEventHandler> handlers_;

  PhysicalPosition position_;
  PhysicalSize size_;
  bool have_position_ = false;
  bool baseline_pending_ = true;
  bool focused_ = false;
  // When the latest right click on the page was pressed (the X server's clock).
  guint32 secondary_press_time_ = GDK_CURRENT_TIME;

  bool page_started_ = false;
  // Pairs of owned strings, so an entry stays valid after the `string_view` given to
  // `send_to_page` is gone.
  std::deque<std::pair<std::string, std::string>> page_queue_;

  bool drag_inside_ = false;
  bool drag_entered_ = false;
  bool drop_pending_ = false;
  // A GLib source id. GLib never hands out 0, so 0 can stand for no source.
  guint drag_leave_source_ = 0;
  std::vector<std::string> drag_paths_;
};

}  // namespace tuvo::shell::gtk
