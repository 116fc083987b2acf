#pragma once
// Keeps a transparent window cut to what its page draws while the screen has no compositor:
// without one the clear pixels of a window show black. The cut follows every frame the page
// paints, set just before the frame reaches the screen, so a page that holds still costs
// nothing. While a compositor runs the window is whole and nothing here does any work.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace tuvo::shell::gtk {

struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

class WindowShape {
 public:
  WindowShape(GtkWidget* window, WebKitWebView* view);
  WindowShape(const WindowShape&) = delete;
  WindowShape& operator=(const WindowShape&) = delete;
  ~WindowShape();

 private:
  void follow_compositing();
  void start();
  void stop();
  void schedule_look();
  void look();
  bool apply(RegionPtr region);  // whether the shape changed
  void send_shape();
  void send_pixels(const cairo_region_t* part, cairo_surface_t* frame);

  static void on_composited_changed(GdkScreen*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_look(gpointer self);
  static gboolean on_repaint(gpointer self);

  GtkWidget* window_;
  WebKitWebView* view_;
  GdkScreen* screen_;
  gulong composited_handler_ = 0;
  bool active_ = false;

  guint look_source_ = 0;     // the first look, once shown
  guint repaint_source_ = 0;  // the whole window painted again
  bool looking_ = false;      // the view draws for the look itself, not for the screen
  RegionPtr applied_;
};

}  // namespace tuvo::shell::gtk
