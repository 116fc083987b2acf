#pragma once
// Keeps a transparent window cut to what its page draws while the screen has no compositor:
// without one the clear pixels of a window show black. While a compositor runs the window is
// whole and nothing here does any work.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

namespace tuvo::shell::gtk {

struct RegionDeleter {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDeleter>;
struct CancellableDeleter {
  void operator()(GCancellable* cancellable) const {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
  }
};
using CancellablePtr = std::unique_ptr<GCancellable, CancellableDeleter>;

class WindowShape {
 public:
  WindowShape(GtkWidget* window, WebKitWebView* view);
  WindowShape(const WindowShape&) = delete;
  WindowShape& operator=(const WindowShape&) = delete;
  ~WindowShape();

  // What the page draws may have changed (an event reached it, it loaded, it was shown): the
  // shape follows it for a while, then stops.
  void page_changed();

 private:
  void follow_compositing();
  void start();
  void stop();
  void schedule(guint delay_ms);
  void look();
  void take(cairo_surface_t* snapshot);
  void next_look();
  void apply(RegionPtr region);
  void send_shape();

  static void on_composited_changed(GdkScreen*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_timer(gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);

  GtkWidget* window_;
  WebKitWebView* view_;
  GdkScreen* screen_;
  gulong composited_handler_ = 0;
  bool active_ = false;

  guint timer_ = 0;
  CancellablePtr looking_;     // the snapshot under way
  int64_t changed_at_us_ = 0;  // monotonic time of the last change
  bool settled_ = false;       // the looks since then are joined into one shape
  RegionPtr seen_;             // what those looks found
  RegionPtr applied_;
};

}  // namespace tuvo::shell::gtk
