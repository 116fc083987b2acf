#include "shell/gtk/window_shape.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "shell/gtk/shape_mask.h"
#include "shell/log.h"

// After GTK: Xlib's names clash with ours.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status

namespace tuvo::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk";
// The first look waits for the page to draw what changed.
constexpr guint kFirstLookMs = 100;
constexpr guint kLookEveryMs = 250;
// Entrances (a bubble popping in, a hop) are over by then: each look before it replaces the
// shape, later ones are joined to it, so that the poses of an endless animation seen meanwhile
// stay inside.
constexpr int64_t kSettleUs = 800'000;
// Then the looks stop until the next change: a page that only animates costs nothing. (A pose
// not seen by then may be clipped a little.)
constexpr int64_t kFollowUs = 1'600'000;

RegionPtr region_from(cairo_surface_t* snapshot, int view_width) {
  cairo_surface_t* image = cairo_surface_map_to_image(snapshot, nullptr);
  cairo_surface_flush(image);
  RegionPtr region(cairo_region_create());
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  if (cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32 && data != nullptr && height > 0) {
    const int scale = view_width > 0 ? std::max(1, static_cast<int>(std::lround(double(width) / view_width))) : 1;
    const AlphaImage pixels{{data, static_cast<size_t>(stride) * static_cast<size_t>(height)}, width, height, stride};
    for (const Rect& r : shape_rects(pixels, kShapeAlphaThreshold, scale)) {
      const cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
      cairo_region_union_rectangle(region.get(), &rect);
    }
  }
  cairo_surface_unmap_image(snapshot, image);
  return region;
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
  g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_input), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(on_input), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // A window not shown yet stays empty until its page has drawn, rather than a black square.
  if (!gtk_widget_get_mapped(window_)) apply(RegionPtr(cairo_region_create()));
  page_changed();
}

void WindowShape::stop() {
  if (!active_) return;
  active_ = false;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
  looking_.reset();
  // The compositor blends the clear pixels now.
  apply(nullptr);
  seen_.reset();
  settled_ = false;
}

void WindowShape::page_changed() {
  if (!active_ || !gtk_widget_get_mapped(window_)) return;
  changed_at_us_ = g_get_monotonic_time();
  settled_ = false;
  // A look already coming (or under way) sees the change too: a stream of changes never holds
  // the looks off.
  if (timer_ == 0 && looking_ == nullptr) schedule(kFirstLookMs);
}

void WindowShape::schedule(guint delay_ms) {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = g_timeout_add(delay_ms, on_timer, this);
}

void WindowShape::look() {
  if (!gtk_widget_get_mapped(window_) || looking_ != nullptr) return;  // looked at again once shown
  looking_.reset(g_cancellable_new());
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               looking_.get(), on_snapshot, this);
}

void WindowShape::take(cairo_surface_t* snapshot) {
  RegionPtr region = region_from(snapshot, gtk_widget_get_allocated_width(GTK_WIDGET(view_)));
  const bool settled = g_get_monotonic_time() - changed_at_us_ >= kSettleUs;
  if (settled_ && settled && seen_) {
    cairo_region_union(seen_.get(), region.get());
  } else {
    seen_ = std::move(region);
  }
  settled_ = settled;
  apply(RegionPtr(cairo_region_copy(seen_.get())));
  next_look();
}

void WindowShape::next_look() {
  if (g_get_monotonic_time() - changed_at_us_ < kFollowUs) schedule(kLookEveryMs);
}

void WindowShape::apply(RegionPtr region) {
  const bool same = !region ? !applied_ : applied_ && cairo_region_equal(applied_.get(), region.get()) != FALSE;
  if (same) return;
  applied_ = std::move(region);
  send_shape();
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
  const int scale = gdk_window_get_scale_factor(gdk_window);
  const int count = cairo_region_num_rectangles(applied_.get());
  std::vector<XRectangle> rects;
  rects.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(applied_.get(), i, &r);
    rects.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                     static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)});
  }
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), count, ShapeSet, YXBanded);
}

void WindowShape::on_composited_changed(GdkScreen* /*screen*/, gpointer self) {
  static_cast<WindowShape*>(self)->follow_compositing();
}

void WindowShape::on_realize(GtkWidget* /*widget*/, gpointer self) {
  static_cast<WindowShape*>(self)->send_shape();
}

void WindowShape::on_map(GtkWidget* /*widget*/, gpointer self) {
  static_cast<WindowShape*>(self)->page_changed();
}

void WindowShape::on_size_allocate(GtkWidget* /*widget*/, GdkRectangle* /*allocation*/, gpointer self) {
  static_cast<WindowShape*>(self)->page_changed();
}

gboolean WindowShape::on_input(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  static_cast<WindowShape*>(self)->page_changed();
  return FALSE;
}

void WindowShape::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<WindowShape*>(self)->page_changed();
}

gboolean WindowShape::on_timer(gpointer data) {
  auto* self = static_cast<WindowShape*>(data);
  self->timer_ = 0;
  self->look();
  return G_SOURCE_REMOVE;
}

void WindowShape::on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);  // the shape it was for is gone
    return;
  }
  auto* self = static_cast<WindowShape*>(data);
  g_object_unref(self->looking_.release());  // done: nothing to cancel
  if (snapshot == nullptr) {
    log::debug(kLogTarget, "the page's shape could not be taken: {}", error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    // Shown whole rather than not at all.
    if (!self->seen_) self->apply(nullptr);
    self->next_look();
    return;
  }
  self->take(snapshot);
  cairo_surface_destroy(snapshot);
}

}  // namespace tuvo::shell::gtk
