#include "shell/gtk/held_key.h"

namespace tuvo::shell::gtk {

HeldKey::HeldKey(GtkWidget* view) : view_(GTK_WIDGET(g_object_ref(view))) {
  // Before the view's own handlers, which end the emission.
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(on_release), this);
}

HeldKey::~HeldKey() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

void HeldKey::release() {
  if (!held_) return;
  std::unique_ptr<GdkEvent, EventFree> up(gdk_event_copy(held_.get()));
  held_.reset();
  up->key.type = GDK_KEY_RELEASE;
  // Straight to the view: GTK drops key events for a window that is no longer on screen.
  gboolean handled = FALSE;
  g_signal_emit_by_name(view_, "key-release-event", up.get(), &handled);
}

gboolean HeldKey::on_press(GtkWidget* /*view*/, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<HeldKey*>(data);
  if (event->time == self->last_press_time_ && event->hardware_keycode == self->last_press_code_) return FALSE;
  self->last_press_time_ = event->time;
  self->last_press_code_ = event->hardware_keycode;
  self->held_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;
}

gboolean HeldKey::on_release(GtkWidget* /*view*/, GdkEventKey* /*event*/, gpointer data) {
  static_cast<HeldKey*>(data)->held_.reset();
  return FALSE;
}

}  // namespace tuvo::shell::gtk
