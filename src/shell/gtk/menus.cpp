/*
 * Turns a menu description into GTK widgets, one per item and in the same order. Each selectable
 * entry carries its own copy of the callback and id, so the description need not outlive the call.
 */
#include "shell/gtk/menus.h"

namespace tuvo::shell::gtk {
namespace {

struct ItemChoice {
  MenuChoice on_choose;
  std::string id;
};

void on_item_activate(GtkMenuItem* /*item*/, gpointer data) {
  auto* choice = static_cast<ItemChoice*>(data);
  if (choice->on_choose) choice->on_choose(choice->id);
}

void free_choice(gpointer data, GClosure* /*closure*/) {
  delete static_cast<ItemChoice*>(data);
}

}  // namespace

GtkWidget* build_menu_widget(const Menu& menu, const MenuChoice& on_choose) {
  GtkWidget* widget = gtk_menu_new();
  for (const auto& item : menu.items) {
    GtkWidget* entry = nullptr;
    if (item.separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
      // GLib calls `free_choice` when the handler's closure is finalized, at the latest once the
      // entry is destroyed, so the choice lasts as long as it can be activated.
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_item_activate), new ItemChoice{on_choose, item.id},
                            free_choice, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
  }
  gtk_widget_show_all(widget);
  return widget;
}

}  // namespace tuvo::shell::gtk
