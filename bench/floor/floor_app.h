#pragma once
// The floor the app's figures are held against: a bare two-view WebKitGTK program made like the
// app, with nothing of the app's own but its bridge script. The same renderer setting, the same
// windows (a 184x184 transparent one shown, a 420x560 one hidden, both frameless and on top),
// the second view sharing the first one's web process, the same page on the same origin, and a
// bridge stand-in that answers every command with null, but for the setup state: that answers a
// finished setup, so the page shows what the app shows at start (the mascot asleep, not the
// setup's greeting with its other animation).

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.h"

namespace tuvo::bench {

struct PageFile {
  std::string body;
  std::string mime_type;
};
// The page's file at a path ("/index.html"), or nothing.
using PageSource = std::function<std::optional<PageFile>(std::string_view path)>;

// The files of a built page folder.
PageSource page_folder(std::string folder);
// The files of an embedded page, as the app serves them.
PageSource embedded_page(std::span<const shell::EmbeddedAsset> assets);

// Starts GTK as the app does (X11 and the engine's default renderer).
bool start_floor_gtk();

class FloorApp {
 public:
  explicit FloorApp(PageSource page);
  FloorApp(const FloorApp&) = delete;
  FloorApp& operator=(const FloorApp&) = delete;
  ~FloorApp();

  // Called on the main thread as each command call arrives, before its answer: (window, command).
  void on_call(std::function<void(const std::string&, const std::string&)> handler) { on_call_ = std::move(handler); }
  // Both pages finished loading.
  [[nodiscard]] bool loaded() const { return loaded_ == 2; }
  [[nodiscard]] WebKitWebView* view(std::string_view label) const;
  // Delivers an event the way the app does.
  void send_event(std::string_view label, const std::string& name, const std::string& payload_json);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  GtkWidget* add_window(const std::string& label, int width, int height, WebKitWebView* related);

  PageSource page_;
  WebKitWebContext* context_ = nullptr;
  std::map<WebKitWebView*, std::string> labels_;
  std::map<std::string, GtkWidget*, std::less<>> windows_;
  std::function<void(const std::string&, const std::string&)> on_call_;
  int loaded_ = 0;
};

}  // namespace tuvo::bench
