#include "shell/gtk/window_shape.h"

#include <type_traits>
#include <vector>

#include "shell/gtk/shape_mask.h"

// After GTK: Xlib's names clash with ours.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status

namespace tuvo::shell::gtk {
namespace {

// The view's last frame, drawn again into an image of its own: the very pixels the screen
// gets, with their alpha, also where the web engine moves layers itself (its animations),
// which a snapshot of the page does not show.
SurfacePtr drawn_frame(GtkWidget* view, int scale) {
  const int width = gtk_widget_get_allocated_width(view);
  const int height = gtk_widget_get_allocated_height(view);
  if (width <= 0 || height <= 0) return nullptr;
  SurfacePtr frame(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale));
  if (cairo_surface_status(frame.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_set_device_scale(frame.get(), scale, scale);
  {
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(frame.get()));
    gtk_widget_draw(view, cr.get());
  }
  cairo_surface_flush(frame.get());
  return frame;
}

// The pixels a frame covers, in the view's units.
RegionPtr covered(cairo_surface_t* frame, int scale) {
  RegionPtr region(cairo_region_create());
  const int width = cairo_image_surface_get_width(frame);
  const int height = cairo_image_surface_get_height(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  const AlphaImage pixels{
      {cairo_image_surface_get_data(frame), static_cast<size_t>(stride) * static_cast<size_t>(height)},
      width,
      height,
      stride};
  for (const Rect& r : shape_rects(pixels, kShapeAlphaThreshold, scale)) {
    const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region.get(), &rect);
  }
  return region;
}

// What `next` holds and `before` did not; nothing when either is the whole window (no region).
RegionPtr added(const cairo_region_t* before, const cairo_region_t* next) {
  if (before == nullptr || next == nullptr) return RegionPtr(cairo_region_create());
  RegionPtr part(cairo_region_copy(next));
  cairo_region_subtract(part.get(), before);
  return part;
}

std::vector<XRectangle> x_rects(const cairo_region_t* region, int scale) {
  const int count = cairo_region_num_rectangles(region);
  std::vector<XRectangle> rects;
  rects.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                     static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)});
  }
  return rects;
}

}  // namespace

WindowShape::WindowShape(GtkWidget* window, WebKitWebView* view)
    : window_(window), view_(view), screen_(gtk_widget_get_screen(window)) {
  composited_handler_ = g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
  follow_compositing();
}

WindowShape::~WindowShape() {
  g_signal_handler_disconnect(screen_, composited_handler_);
  stop();
}

void WindowShape::follow_compositing() {
  const bool composited = gdk_screen_is_composited(screen_) != FALSE;
  if (composited && active_) stop();
  if (!composited && !active_) start();
}

void WindowShape::start() {
  active_ = true;
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_map), this);
  // Every frame the page paints passes through the view's drawing, an endless animation's
  // too; this runs before the view paints it.
  g_signal_connect(view_, "draw", G_CALLBACK(on_draw), this);
  // A window not shown yet stays empty until its page has drawn, rather than a black square.
  if (!gtk_widget_get_mapped(window_)) apply(RegionPtr(cairo_region_create()));
  schedule_look();
}

void WindowShape::stop() {
  if (!active_) return;
  active_ = false;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  if (look_source_ != 0) g_source_remove(look_source_);
  look_source_ = 0;
  if (repaint_source_ != 0) g_source_remove(repaint_source_);
  repaint_source_ = 0;
  // The compositor blends the clear pixels now.
  apply(nullptr);
}

void WindowShape::schedule_look() {
  if (look_source_ == 0) look_source_ = g_idle_add_full(GDK_PRIORITY_REDRAW + 1, on_look, this, nullptr);
}

// The X server keeps no pixels of a window outside its shape. So the frame's shape is set
// before the frame is painted (this runs in the view's drawing), and what it takes in gets the
// frame's own pixels with it at once, then the whole window is painted again: the frame's
// painting reaches the X server on a way of its own, and repainting only the part a shape
// takes in leaves some of it black. The screen so never shows a pixel the page left clear.
void WindowShape::look() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gtk_widget_get_mapped(window_) || gdk_window == nullptr) return;  // looked at again once shown
  const int scale = gdk_window_get_scale_factor(gdk_window);
  looking_ = true;
  SurfacePtr frame = drawn_frame(GTK_WIDGET(view_), scale);
  looking_ = false;
  if (!frame) return;
  RegionPtr region = covered(frame.get(), scale);
  RegionPtr taken_in = added(applied_.get(), region.get());
  if (!apply(std::move(region))) return;
  send_pixels(taken_in.get(), frame.get());
  // Right after this frame's painting, not a frame later.
  if (cairo_region_is_empty(taken_in.get()) == FALSE && repaint_source_ == 0)
    repaint_source_ = g_idle_add_full(GDK_PRIORITY_REDRAW + 1, on_repaint, this, nullptr);
  XSync(GDK_WINDOW_XDISPLAY(gdk_window), False);  // ahead of the frame's painting
}

bool WindowShape::apply(RegionPtr region) {
  const bool same = !region ? !applied_ : applied_ && cairo_region_equal(applied_.get(), region.get()) != FALSE;
  if (same) return false;
  applied_ = std::move(region);
  send_shape();
  return true;
}

// The shape goes to the X server itself, not through GDK: GDK then clips its own painting to
// the shape, and its OpenGL painting (the web view's) leaves parts of a shaped window that were
// cut off earlier unpainted for good, black. The X server cuts the window on its own.
void WindowShape::send_shape() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;  // sent once realized
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window xid = GDK_WINDOW_XID(gdk_window);
  if (!applied_) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  std::vector<XRectangle> rects = x_rects(applied_.get(), gdk_window_get_scale_factor(gdk_window));
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          YXBanded);
}

// The frame's pixels (premultiplied, as the window's visual holds them) into `part` of the
// window, straight to the X server.
void WindowShape::send_pixels(const cairo_region_t* part, cairo_surface_t* frame) {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (cairo_region_is_empty(part) != FALSE || gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window xid = GDK_WINDOW_XID(gdk_window);
  GdkVisual* visual = gdk_window_get_visual(gdk_window);
  if (gdk_visual_get_depth(visual) != 32) return;  // no alpha: the window is never cut
  // The image lends the frame's bytes: they stay the frame's.
  auto drop = [](XImage* image) {
    image->data = nullptr;
    XDestroyImage(image);
  };
  std::unique_ptr<XImage, decltype(drop)> image(
      XCreateImage(display, GDK_VISUAL_XVISUAL(visual), 32, ZPixmap, 0,
                   reinterpret_cast<char*>(cairo_image_surface_get_data(frame)),
                   static_cast<unsigned>(cairo_image_surface_get_width(frame)),
                   static_cast<unsigned>(cairo_image_surface_get_height(frame)), 32,
                   cairo_image_surface_get_stride(frame)),
      drop);
  if (!image) return;
  image->byte_order = G_BYTE_ORDER == G_LITTLE_ENDIAN ? LSBFirst : MSBFirst;  // as cairo lays it out
  auto free_gc = [display](GC gc) { XFreeGC(display, gc); };
  std::unique_ptr<std::remove_pointer_t<GC>, decltype(free_gc)> gc(XCreateGC(display, xid, 0, nullptr), free_gc);
  for (const XRectangle& r : x_rects(part, gdk_window_get_scale_factor(gdk_window)))
    XPutImage(display, xid, gc.get(), image.get(), r.x, r.y, r.x, r.y, r.width, r.height);
}

void WindowShape::on_composited_changed(GdkScreen* /*screen*/, gpointer self) {
  static_cast<WindowShape*>(self)->follow_compositing();
}

void WindowShape::on_realize(GtkWidget* /*widget*/, gpointer self) {
  static_cast<WindowShape*>(self)->send_shape();
}

void WindowShape::on_map(GtkWidget* /*widget*/, gpointer self) {
  static_cast<WindowShape*>(self)->schedule_look();
}

gboolean WindowShape::on_draw(GtkWidget* /*widget*/, cairo_t* /*cr*/, gpointer data) {
  auto* self = static_cast<WindowShape*>(data);
  if (!self->looking_) self->look();
  return FALSE;
}

gboolean WindowShape::on_repaint(gpointer data) {
  auto* self = static_cast<WindowShape*>(data);
  self->repaint_source_ = 0;
  GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
  if (gdk_window == nullptr) return G_SOURCE_REMOVE;
  gdk_window_invalidate_rect(gdk_window, nullptr, TRUE);
  // At once: waiting for the next frame (a queued draw) shows the black for that long.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(gdk_window, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return G_SOURCE_REMOVE;
}

gboolean WindowShape::on_look(gpointer data) {
  auto* self = static_cast<WindowShape*>(data);
  self->look_source_ = 0;
  self->look();
  return G_SOURCE_REMOVE;
}

}  // namespace tuvo::shell::gtk
