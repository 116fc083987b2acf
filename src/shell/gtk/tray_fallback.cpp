#include "shell/gtk/tray_fallback.h"

#include <gtk/gtk.h>

#include "shell/gtk/gobject_ptr.h"

namespace tuvo::shell::gtk {
namespace {

// GtkStatusIcon is deprecated, but it is what an XEmbed tray shows.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void pop_up_menu(GtkStatusIcon* icon, AppIndicator* indicator, guint button, guint32 time) {
  auto library = load_indicator();
  if (!library) return;
  GtkMenu* menu = (*library)->get_menu(indicator);
  if (menu == nullptr) return;
  gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_activate(GtkStatusIcon* icon, gpointer indicator) {
  pop_up_menu(icon, static_cast<AppIndicator*>(indicator), 1, gtk_get_current_event_time());
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
  pop_up_menu(icon, static_cast<AppIndicator*>(indicator), button, time);
}

GCharPtr string_property(AppIndicator* indicator, const char* name) {
  gchar* value = nullptr;
  g_object_get(indicator, name, &value, nullptr);
  return GCharPtr(value);
}

// The indicator's image is a name in its own icon folder.
void add_icon_folder(const char* folder) {
  if (folder == nullptr || *folder == '\0') return;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool known = false;
  for (gint i = 0; i < count && !known; ++i) known = g_strcmp0(paths[i], folder) == 0;
  g_strfreev(paths);
  if (!known) gtk_icon_theme_append_search_path(theme, folder);
}

// The library names its icon after making it, and GTK names a made icon by hiding, unrealizing and
// showing it again: its new X window inherits a configure request GTK still counts for the old
// one, and once the tray maps it GTK thaws it once too often (a Gdk-CRITICAL on stderr). This
// icon is never renamed, hidden or shown again (the tray stays active); it keeps the program's
// class name.
GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  const GCharPtr title = string_property(indicator, "title");
  const GCharPtr icon_name = string_property(indicator, "icon-name");
  add_icon_folder(string_property(indicator, "icon-theme-path").get());
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (title) gtk_status_icon_set_title(icon, title.get());
  gtk_status_icon_set_from_icon_name(icon, icon_name ? icon_name.get() : "image-missing");
  g_signal_connect(icon, "activate", G_CALLBACK(on_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), indicator);
  return icon;
}

G_GNUC_END_IGNORE_DEPRECATIONS

void class_init(gpointer klass, gpointer /*data*/) {
  // The library's removal of the icon (when a StatusNotifier host appears) stays.
  static_cast<AppIndicatorClass*>(klass)->fallback = make_status_icon;
}

}  // namespace

GType tray_indicator_type(const IndicatorLibrary& library) {
  // A type lives as long as the process, like the library that holds its parent.
  static const GType type =
      g_type_register_static_simple(library.get_type(), "TuvoTrayIndicator", sizeof(AppIndicatorClass), class_init,
                                    sizeof(AppIndicator), nullptr, GTypeFlags{});
  return type;
}

}  // namespace tuvo::shell::gtk
