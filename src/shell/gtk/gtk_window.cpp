/*
 * Runs one top-level GTK window around a single WebKit view and carries traffic between the app,
 * the window system and the page. The constructor builds the widgets, connects the signals and
 * only then starts the load; after that, work arrives through direct calls and GTK signals.
 * Changes of place, size and focus are compared with the last known state before they are
 * reported. Events for the page wait in a queue until a load of the app's own page is committed.
 * File drags are tracked with flags, because leave, drop and data arrive as separate signals.
 */
#include "shell/gtk/gtk_window.h"

#include <gdk/gdkx.h>
// Xlib names a type with a macro that hides ours.
#undef Status

#include <array>
#include <cmath>

#include "base/format.h"
#include "shell/gtk/bridge_rules.h"
#include "shell/gtk/menus.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/page_script.h"
#include "shell/gtk/window_geometry.h"
#include "shell/log.h"

namespace tuvo::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk";
// Events kept for a page that has not started yet.
constexpr size_t kMaxQueuedEvents = 1000;

// A strict dump throws on broken UTF-8. Here the bad bytes become U+FFFD, so the text can always
// go into a GVariant string.
std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The script runs before the page's own scripts and in the top frame only, so embedded frames do
// not get it. The caller owns the returned reference.
WebKitUserContentManager* content_manager_for(std::string_view label) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string source = page_bootstrap_script(label);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitSettings* settings, WebKitWebView* related,
                            WebKitUserContentManager* manager, const std::string& csp) {
  // Four slots fit the longest case: manager, settings, either the related view or the context,
  // and the policy. A further property needs larger arrays.
  std::array<const char*, 4> names{};
  std::array<GValue, 4> values{};
  guint count = 0;
  auto add_object = [&](const char* name, GType type, gpointer object) {
    names[count] = name;
    g_value_init(&values[count], type);
    g_value_set_object(&values[count], object);
    ++count;
  };
  add_object("user-content-manager", WEBKIT_TYPE_USER_CONTENT_MANAGER, manager);
  add_object("settings", WEBKIT_TYPE_SETTINGS, settings);
  // A related view shares its web process (and context); the first view names the context.
  if (related != nullptr) {
    add_object("related-view", WEBKIT_TYPE_WEB_VIEW, related);
  } else {
    add_object("web-context", WEBKIT_TYPE_WEB_CONTEXT, context);
  }
  if (!csp.empty()) {
    names[count] = "default-content-security-policy";
    g_value_init(&values[count], G_TYPE_STRING);
    g_value_set_string(&values[count], csp.c_str());
    ++count;
  }
  // WebKit accepts the content manager, the related view, the context and the policy only at
  // construction, so they cannot be set afterwards. The new view carries a floating reference.
  GObject* view = g_object_new_with_properties(WEBKIT_TYPE_WEB_VIEW, count, names.data(), values.data());
  // Each value holds a reference or a copied string, which is dropped here; the view keeps its
  // own.
  for (guint i = 0; i < count; ++i) g_value_unset(&values[i]);
  return WEBKIT_WEB_VIEW(view);
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default. Navigation within
// the app and response decisions take the second way.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer /*data*/) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    log::info(kLogTarget, "a page asked for a new window; refused");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !is_app_uri(uri)) {
      log::info(kLogTarget, "navigation away from the app refused: {}", uri != nullptr ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/, gpointer /*data*/) {
  return nullptr;  // no new windows
}

gboolean on_permission_request(WebKitWebView* /*view*/, WebKitPermissionRequest* request, gpointer /*data*/) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// TRUE keeps the menu from showing. The data pointer is no address but a packed 0 or 1, set when
// the signal was connected.
gboolean on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/, GdkEvent* /*event*/,
                         WebKitHitTestResult* /*hit*/, gpointer data) {
  const bool devtools = GPOINTER_TO_INT(data) != 0;
  return devtools ? FALSE : TRUE;  // the engine's own menu only for developers
}

// An async call yields its error only when finished; a returned value is not needed and is
// released. The callbacks that use this get no window pointer, because an answer may come after
// the window object is gone.
void finish_script(GObject* source, GAsyncResult* result, std::string_view what) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    log::debug(kLogTarget, "{}: {}", what, error->message);
    g_error_free(error);
  }
}

void on_dispatch_done(GObject* source, GAsyncResult* result, gpointer /*data*/) {
  finish_script(source, result, "an event did not reach the page");
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer /*data*/) {
  finish_script(source, result, "the focus did not move in the page");
}

}  // namespace

// The context, settings and related view remain the caller's; the window is shown last, and only
// if the options ask for it.
GtkWebWindow::GtkWebWindow(std::shared_ptr<SharedContext> shared, const WindowOptions& options,
                           WebKitWebContext* context, WebKitSettings* settings, WebKitWebView* related)
    : shared_(std::move(shared)), options_(options) {
  const int width = static_cast<int>(std::lround(options_.width));
  const int height = static_cast<int>(std::lround(options_.height));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window_), options_.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), options_.always_on_top ? TRUE : FALSE);
  // GtkBackend::set_accessory_mode updates the windows that exist at that moment, so a later one
  // has to pick the mode up here.
  set_accessory(shared_->accessory);
  if (options_.transparent) {
    // The visual must be chosen before the window is realized.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      // On a screen without an RGBA visual the default one stays and the set-up goes on.
      gtk_widget_set_visual(window_, visual);
    }
    // GTK then leaves the window's background alone, and on_draw_clear paints it instead.
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_clear), nullptr);
  }

  WebKitUserContentManager* manager = content_manager_for(options_.label);
  view_ = new_web_view(context, settings, related, manager, shared_->config.content_security_policy);
  g_object_unref(manager);
  if (options_.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    // The view paints a background of its own over the cleared window, so it needs a transparent
    // colour as well.
    webkit_web_view_set_background_color(view_, &clear);
  }
  // A fixed-size window takes its size from its content.
  if (!options_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  // The container takes over the view's floating reference. Destroying the window therefore
  // releases the view too, and view_ must not be used after that.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  held_key_ = std::make_unique<HeldKey>(GTK_WIDGET(view_));
  if (options_.transparent) shape_ = std::make_unique<WindowShape>(window_, view_);
  // The entry is in place before the load starts. It is keyed by the view, so the destructor
  // removes it before the view goes.
  shared_->labels[view_] = options_.label;

  // Both run before the load below so that its progress is heard. Without the commit signal
  // page_started_ would stay false and events would only pile up in the queue.
  connect_window_signals();
  connect_view_signals();

  // Leading slashes are dropped because joining adds one: "//a.html" and "a.html" both end as
  // kOrigin followed by "/a.html".
  std::string page = options_.page;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  const std::string uri = format("{}/{}", kOrigin, page);
  webkit_web_view_load_uri(view_, uri.c_str());
  if (options_.visible) (void)show();
}

// Whatever carries a bare pointer to this object is removed first, so that neither a waiting idle
// call nor a signal raised by gtk_widget_destroy reaches it. The shape and the held key were built
// on the widgets and go while those still exist.
GtkWebWindow::~GtkWebWindow() {
  if (drag_leave_source_ != 0) g_source_remove(drag_leave_source_);
  shared_->labels.erase(view_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  shape_.reset();
  held_key_.reset();
  gtk_widget_destroy(window_);
}

// Passing `this` as data also lets the destructor find these handlers and disconnect them with one
// call.
void GtkWebWindow::connect_window_signals() {
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "focus", G_CALLBACK(on_focus_move), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

// The first four handlers get no pointer to this window, since their answers do not depend on it.
void GtkWebWindow::connect_view_signals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu),
                   GINT_TO_POINTER(shared_->config.devtools ? 1 : 0));
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // Without file_drop the drag flags are never touched, and drags are left to the web view alone.
  if (options_.file_drop) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  }
}

// Both are hints, which the window manager is free to ignore.
void GtkWebWindow::set_accessory(bool accessory) {
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), accessory ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), accessory ? TRUE : FALSE);
}

// The factor can change when the window moves to another monitor, so it is read afresh and not
// stored.
double GtkWebWindow::scale() const {
  return gtk_widget_get_scale_factor(window_);
}

bool GtkWebWindow::mapped() const {
  return gtk_widget_get_mapped(window_) != FALSE;
}

// While the window is mapped, the frame extents give the outer corner, decorations included.
// Otherwise the remembered position counts, and GTK's own value is used only when none has been
// remembered yet.
Result<PhysicalPosition> GtkWebWindow::outer_position() const {
  const double s = scale();
  if (mapped()) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(window_), &frame);
    return PhysicalPosition{to_physical(frame.x, s), to_physical(frame.y, s)};
  }
  if (have_position_) return position_;
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return PhysicalPosition{to_physical(x, s), to_physical(y, s)};
}

// An unmapped window has no frame to measure, so the size is then the one GTK holds, without the
// window manager's decorations.
Result<PhysicalSize> GtkWebWindow::outer_size() const {
  const double s = scale();
  if (mapped()) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(window_), &frame);
    return PhysicalSize{to_physical(frame.width, s), to_physical(frame.height, s)};
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return PhysicalSize{to_physical(width, s), to_physical(height, s)};
}

// This tells whether the window was asked to show. mapped() tells whether it has been mapped,
// which can come later.
Result<bool> GtkWebWindow::is_visible() const {
  return gtk_widget_get_visible(window_) != FALSE;
}

// An empty optional means that monitor_holding found no monitor for the rectangle; an error means
// that the position, the size or the monitors could not be read.
Result<std::optional<Monitor>> GtkWebWindow::current_monitor() const {
  auto position = outer_position();
  if (!position) return Err{position.error()};
  auto size = outer_size();
  if (!size) return Err{size.error()};
  auto monitors = list_monitors(gtk_widget_get_display(window_));
  if (!monitors) return Err{monitors.error()};
  const Rect rect{position->x, position->y, size->width, size->height};
  auto index = monitor_holding(rect, *monitors);
  if (!index) return std::optional<Monitor>();
  return std::optional<Monitor>((*monitors)[*index]);
}

// The move is a request that the window system answers later with a configure event. As the
// position is stored at once, on_configure finds no change and does not report the move again,
// unless the window ended up elsewhere.
Status GtkWebWindow::set_position(PhysicalPosition position) {
  const double s = scale();
  gtk_window_move(GTK_WINDOW(window_), to_logical(position.x, s), to_logical(position.y, s));
  // Setting (100, 50) twice reports one move, as position_ already matches the second time. A
  // first call with (0, 0) is still reported, because have_position_ is false until then.
  const bool moved = !have_position_ || position_ != position;
  position_ = position;
  have_position_ = true;
  if (moved) {
    WindowEvent event;
    event.type = WindowEventType::Moved;
    event.position = position;
    report(event);
  }
  return {};
}

Status GtkWebWindow::show() {
  // A window manager may choose a place itself for a window that appears, so the remembered
  // position is requested again.
  if (have_position_) {
    const double s = scale();
    gtk_window_move(GTK_WINDOW(window_), to_logical(position_.x, s), to_logical(position_.y, s));
  }
  gtk_widget_show(window_);
  return {};
}

Status GtkWebWindow::hide() {
  // The position has to be read before hiding: the frame can be measured only while the window is
  // mapped, and show() moves back to the stored value.
  if (mapped()) {
    if (auto position = outer_position()) {
      position_ = *position;
      have_position_ = true;
    }
  }
  // The key whose press hides the window comes up over another one.
  held_key_->release();
  gtk_widget_hide(window_);
  // A focus-out event may follow the hide; report_focus drops whichever of the two reports comes
  // second.
  if (focused_) report_focus(false);
  return {};
}

Status GtkWebWindow::set_focus() {
  // Focusing never shows a hidden window.
  if (!gtk_widget_get_visible(window_)) return {};
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // Window managers may refuse to bring a window forward for a request with an old or missing
  // time, so the X server is asked for the current one. That call works only on an X11 window.
  const guint32 time =
      gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  return {};
}

Status GtkWebWindow::popup_menu(const Menu& menu) {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr || !mapped()) return fail("the window is not shown");
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
  if (pointer == nullptr) return fail("no pointer device");

  GtkWidget* widget = build_menu_widget(menu, shared_->hooks.on_menu);
  // Once attached, the menu is destroyed along with the window if the window goes first.
  gtk_menu_attach_to_widget(GTK_MENU(widget), window_, nullptr);
  // Destroyed once closed; later, so that the chosen item is activated first.
  g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // The idle call holds its own reference, so the menu object is still valid if
                     // something else destroys the widget in the meantime. The reference is
                     // dropped when the source ends.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer menu) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(menu));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(shell), g_object_unref);
                   }),
                   nullptr);
  // The call comes from the page, not from an input event: give the menu a press at the
  // pointer to open from, at the time of the right click the page heard. The page asks on the
  // press, so the click's release often comes once the menu is up; a menu that opened at an
  // unknown time takes that release for a choice outside it and closes at once.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk_window));
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.time = secondary_press_time_;
  gdk_event_set_device(trigger, pointer);
  double x = 0;
  double y = 0;
  // The coordinates are relative to this window, as they would be in a real press.
  gdk_window_get_device_position_double(gdk_window, pointer, &x, &y, nullptr);
  trigger->button.x = x;
  trigger->button.y = y;
  gtk_menu_popup_at_pointer(GTK_MENU(widget), trigger);
  gdk_event_free(trigger);
  return {};
}

Status GtkWebWindow::start_dragging() {
  if (!mapped()) return fail("the window is not shown");
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
  if (pointer == nullptr) return fail("no pointer device");
  int x = 0;
  int y = 0;
  // The move needs root coordinates, unlike the menu's event, which takes window ones.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

// The handlers share one event by reference. This is how a close_prevented set by one of them gets
// back to on_delete.
void GtkWebWindow::report(WindowEvent& event) {
  for (auto& handler : handlers_) handler(event);
}

void GtkWebWindow::report_focus(bool focused) {
  if (focused_ == focused) return;
  // Stored before the report, so that a handler which hides the window at once meets the new state
  // and the loss of focus is reported in turn.
  focused_ = focused;
  WindowEvent event;
  event.type = WindowEventType::Focused;
  event.focused = focused;
  report(event);
}

// Success means that the event was sent or queued, not that the page handled it. A failure in the
// page shows up only in the debug log.
Status GtkWebWindow::send_to_page(std::string_view event, const Json& payload) {
  std::string name(event);
  // GVariant strings must be valid UTF-8. With an explicit length a NUL inside the name fails as
  // well, so the later c_str() passes the whole name.
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) == FALSE) {
    return fail("the event name is not valid UTF-8");
  }
  std::string text = dump_json(payload);
  if (!page_started_) {
    // At the limit the oldest event gives way: with 1000 waiting, the next one pushes out the
    // first and the count stays at 1000.
    if (page_queue_.size() >= kMaxQueuedEvents) page_queue_.pop_front();
    page_queue_.emplace_back(std::move(name), std::move(text));
    return {};
  }
  dispatch_to_page(name, text);
  return {};
}

// The name and the JSON text travel as arguments of the call and not inside the script source, so
// quotes and newlines in them need no escaping.
void GtkWebWindow::dispatch_to_page(const std::string& event, const std::string& payload_json) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // The call takes over the floating variant that the builder returns, so nothing is freed here.
  webkit_web_view_call_async_javascript_function(view_, kDispatchCall, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, on_dispatch_done, nullptr);
}

// A configure event does not say what changed, so the stored position and size decide which events
// are reported. FALSE lets GTK carry on with its own handling.
gboolean GtkWebWindow::on_configure(GtkWidget* /*widget*/, GdkEventConfigure* /*event*/, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (!self->mapped()) return FALSE;
  auto position = self->outer_position();
  auto size = self->outer_size();
  if (!position || !size) return FALSE;
  if (self->baseline_pending_) {
    // The first configure after mapping reports where the window appeared, not a move.
    self->baseline_pending_ = false;
    self->position_ = *position;
    self->size_ = *size;
    self->have_position_ = true;
    return FALSE;
  }
  const bool moved = *position != self->position_;
  const bool resized = *size != self->size_;
  // Everything is stored before the first report, because a handler may move the window from
  // inside its callback.
  self->position_ = *position;
  self->size_ = *size;
  self->have_position_ = true;
  if (moved) {
    WindowEvent event;
    event.type = WindowEventType::Moved;
    event.position = *position;
    self->report(event);
  }
  if (resized) {
    WindowEvent event;
    event.type = WindowEventType::Resized;
    event.size = *size;
    self->report(event);
  }
  return FALSE;
}

gboolean GtkWebWindow::on_button_press(GtkWidget* /*widget*/, GdkEventButton* event, gpointer data) {
  // A double click also raises an event of type GDK_2BUTTON_PRESS, which is left out here.
  // popup_menu uses the stored time for its own press.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
    static_cast<GtkWebWindow*>(data)->secondary_press_time_ = event->time;
  }
  return FALSE;  // the page hears it as well
}

// Each mapping asks for a new baseline, so the place where the window reappears is not reported as
// a move.
void GtkWebWindow::on_map(GtkWidget* /*widget*/, gpointer data) {
  static_cast<GtkWebWindow*>(data)->baseline_pending_ = true;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  static_cast<GtkWebWindow*>(data)->report_focus(true);
  return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Keys held now come up over the window that takes the keyboard.
  self->held_key_->release();
  self->report_focus(false);
  return FALSE;
}

// GTK raises this when the keyboard focus is about to move. TRUE stops the default move; FALSE
// lets it happen for the arrow directions, or when the view does not hold the focus.
gboolean GtkWebWindow::on_focus_move(GtkWidget* widget, GtkDirectionType direction, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
  if (!tab || gtk_window_get_focus(GTK_WINDOW(widget)) != GTK_WIDGET(self->view_)) return FALSE;
  // The page tabbed past its last (or first) control and hands the focus to the window, which
  // holds nothing else: the focus would leave the page for good. It wraps around instead.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "direction",
                        g_variant_new_string(direction == GTK_DIR_TAB_FORWARD ? "forward" : "backward"));
  webkit_web_view_call_async_javascript_function(self->view_, kFocusEdgeCall, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, on_script_done, nullptr);
  return TRUE;
}

// The handlers run before anything is hidden, so one of them can keep the window open. TRUE stops
// GTK's default answer to this event, which is to destroy the window.
gboolean GtkWebWindow::on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  WindowEvent event;
  event.type = WindowEventType::CloseRequested;
  self->report(event);
  // Windows are never destroyed while the app runs (others hold them); a close hides.
  if (!event.close_prevented) (void)self->hide();
  return TRUE;
}

gboolean GtkWebWindow::on_draw_clear(GtkWidget* /*widget*/, cairo_t* cr, gpointer /*data*/) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  // SOURCE replaces the pixels, alpha included. With the default operator, painting a fully
  // transparent colour would change nothing and the old content would stay.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  // FALSE lets the drawing go on to the web view, on top of the cleared surface.
  return FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (load_event == WEBKIT_LOAD_STARTED) {
    // The old page is on its way out, so events wait for the next one from here on.
    self->page_started_ = false;
  } else if (load_event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    // about:blank passes is_app_uri but not this test, so the queue is kept for a load of the
    // app's own page.
    if (uri == nullptr || !is_app_host_uri(uri)) return;
    self->page_started_ = true;
    // Events leave in the order they came, each taken off the queue before it is dispatched. The
    // flag is tested again on each round in case the page stops in between.
    while (self->page_started_ && !self->page_queue_.empty()) {
      auto [name, payload] = std::move(self->page_queue_.front());
      self->page_queue_.pop_front();
      self->dispatch_to_page(name, payload);
    }
  } else if (load_event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    log::info(kLogTarget, "page loaded in {}: {}", self->label(), uri != nullptr ? uri : "");
  }
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Events are queued again until the reloaded page is committed.
  self->page_started_ = false;
  // Here the process was ended through WebKit's API, not by a failure, so the page is not
  // reloaded.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log::warn(kLogTarget, "the page of window '{}' stopped ({}); reloading", self->label(),
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_reload(view);
}

gboolean GtkWebWindow::on_drag_motion(GtkWidget* /*widget*/, GdkDragContext* /*context*/, gint /*x*/, gint /*y*/,
                                      guint /*time*/, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Motion after a leave shows that the drag is still over the view, so the waiting leave is
  // called off.
  if (self->drag_leave_source_ != 0) {
    g_source_remove(self->drag_leave_source_);
    self->drag_leave_source_ = 0;
  }
  if (!self->drag_inside_) {
    // The page hears of the drag once its paths are known (the web view asks for them).
    self->drag_inside_ = true;
    self->drag_entered_ = false;
    self->drag_paths_.clear();
  }
  return FALSE;  // the web view handles the drag as well
}

// The source id doubles as a flag: a second leave before the idle call has run adds no second
// source.
void GtkWebWindow::on_drag_leave(GtkWidget* /*widget*/, GdkDragContext* /*context*/, guint /*time*/, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // GTK sends a leave right before a drop: wait a turn to tell the two apart.
  if (self->drag_inside_ && self->drag_leave_source_ == 0) self->drag_leave_source_ = g_idle_add(on_drag_left, self);
}

gboolean GtkWebWindow::on_drag_left(gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // The source ends with this call. A kept id would make the destructor or a later motion remove a
  // source that no longer exists.
  self->drag_leave_source_ = 0;
  self->drag_inside_ = false;
  self->drag_paths_.clear();
  // The page hears of a leave only if it was told of the enter, which happens once paths are
  // known.
  if (self->drag_entered_) (void)self->send_to_page("shell:drag-leave", nullptr);
  self->drag_entered_ = false;
  return G_SOURCE_REMOVE;
}

// A drop is delivered in one of two ways. Paths that arrived during the drag go out at once;
// otherwise they are requested here and on_drag_data delivers them.
gboolean GtkWebWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/, guint time,
                                    gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (self->drag_leave_source_ != 0) {
    g_source_remove(self->drag_leave_source_);
    self->drag_leave_source_ = 0;
  }
  self->drag_inside_ = false;
  self->drag_entered_ = false;
  if (!self->drag_paths_.empty()) {
    self->deliver_drop(std::move(self->drag_paths_));
    // A moved-from vector has unspecified contents, so it is emptied for the next drag.
    self->drag_paths_.clear();
    return FALSE;
  }
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) {
      // Set before the request, because the data can arrive during the call itself.
      self->drop_pending_ = true;
      gtk_drag_get_data(widget, context, uri_list, time);
      break;
    }
  }
  return FALSE;
}

// Runs for data the web view asked for during the drag as well as for the request made in
// on_drag_drop; the flags tell the two apart.
void GtkWebWindow::on_drag_data(GtkWidget* /*widget*/, GdkDragContext* /*context*/, gint /*x*/, gint /*y*/,
                                GtkSelectionData* selection, guint /*info*/, guint /*time*/, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return;
  std::string list;
  // One URI per line is the form paths_from_uri_list reads. URIs that name no local file drop out
  // there, which can leave the list empty.
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    list += *uri;
    list += '\n';
  }
  g_strfreev(uris);
  self->drag_paths_ = paths_from_uri_list(list);
  // Data can arrive several times during one drag; drag_entered_ lets only the first list with
  // paths announce it.
  if (self->drag_inside_ && !self->drag_entered_ && !self->drag_paths_.empty()) {
    self->drag_entered_ = true;
    (void)self->send_to_page("shell:drag-enter", Json{{"paths", self->drag_paths_}});
  }
  if (self->drop_pending_) {
    self->drop_pending_ = false;
    self->deliver_drop(std::move(self->drag_paths_));
    self->drag_paths_.clear();
  }
}

// The app's handlers hear of the drop before the page does. If only web links were dropped there
// are no paths, and nothing is reported.
void GtkWebWindow::deliver_drop(std::vector<std::string> paths) {
  if (paths.empty()) return;
  WindowEvent event;
  event.type = WindowEventType::FileDrop;
  event.paths = paths;
  report(event);
  (void)send_to_page("shell:file-drop", Json{{"paths", paths}});
}

}  // namespace tuvo::shell::gtk
