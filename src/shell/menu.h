#pragma once
// Menus shared by the tray icon and context menus; a choice reports the item's id to the
// application's menu handler.

#include <string>
#include <vector>

namespace tuvo::shell {

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool separator = false;
  bool enabled = true;

  static MenuItem item(std::string id, std::string text) { return {std::move(id), std::move(text), false, true}; }
  static MenuItem divider() { return {{}, {}, true, true}; }
};

struct Menu {
  std::vector<MenuItem> items;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  // Raw RGBA pixels, width * height * 4 bytes; empty for no image.
  std::vector<unsigned char> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
};

}  // namespace tuvo::shell
