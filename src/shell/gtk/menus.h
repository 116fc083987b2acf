#pragma once
// GTK menus built from the framework's menu description.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/menu.h"

namespace tuvo::shell::gtk {

using MenuChoice = std::function<void(const std::string& id)>;

// A new GtkMenu (floating) whose items report their id to `on_choose` when activated.
GtkWidget* build_menu_widget(const Menu& menu, const MenuChoice& on_choose);

}  // namespace tuvo::shell::gtk
