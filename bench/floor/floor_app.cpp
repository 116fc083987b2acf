/*
 * Shows one page in two undecorated GTK windows, "mascot" and "chat", and answers the page's
 * command calls with fixed replies. Page files come from a PageSource, such as the folder reader
 * here, and requests for both files and commands arrive through one custom scheme handler. The
 * windows are recorded by label and the views by address, so a command can be traced to its window
 * and an event sent to a chosen one. GTK must be started before a FloorApp is constructed, and the
 * object's address is handed to the callbacks, so it must stay in place while they can run.
 */
#include "floor/floor_app.h"

#include "shell/config.h"
#include "shell/gtk/page_script.h"

namespace tuvo::bench {
namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string mime_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".woff2")) return "font/woff2";
  if (ends_with(path, ".json")) return "application/json";
  return "application/octet-stream";
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body, bool command) {
  const gsize size = body.size();
  // g_bytes_new copies the body, so WebKit can go on reading the stream after this function has
  // returned and the string is gone.
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  if (command) soup_message_headers_replace(headers, "x-tuvo-ok", "1");
  // The response takes ownership of the headers, which is why they are not released below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

constexpr const char* kFinishedSetup =
    R"({"version":1,"consent":true,"steps":{"welcome":"done","ollama":"done","llm":"done","stt":"done",)"
    R"("microphone":"done","summon":"done"},"repair":false})";

// Any command other than get_setup_state gets the JSON value null, which the page can still parse.
std::string answer_for(std::string_view command) {
  return command == "get_setup_state" ? kFinishedSetup : "null";
}

gboolean clear_background(GtkWidget* /*widget*/, cairo_t* cr, gpointer /*data*/) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  // The SOURCE operator replaces the pixels. With the default operator, painting a fully
  // transparent colour would change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  // FALSE lets the drawing go on, so the web view is still painted over the cleared background.
  return FALSE;
}

}  // namespace

PageSource page_folder(std::string folder) {
  return [folder = std::move(folder)](std::string_view path) -> std::optional<PageFile> {
    std::string name(path);
    if (name.empty() || name == "/") name = "/index.html";
    if (name.find("..") != std::string::npos) return std::nullopt;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((folder + name).c_str(), &contents, &length, nullptr)) return std::nullopt;
    // The explicit length keeps zero bytes in binary files such as images. The type comes from the
    // mapped name, so a request for "/" is served as text/html.
    PageFile file{std::string(contents, length), mime_for(name)};
    g_free(contents);
    return file;
  };
}

bool start_floor_gtk() {
  gdk_set_allowed_backends("x11");
  // Unlike gtk_init, this reports a display that cannot be opened instead of ending the program.
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

FloorApp::FloorApp(PageSource page) : page_(std::move(page)) {
  context_ = webkit_web_context_new();
  // This model turns WebKit's cache off, which lowers memory use.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(shell::kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                        scheme.c_str());
  // The mascot must be added first because the chat view is created as related to it. Both pages
  // load at once, but only the mascot's window is shown here.
  GtkWidget* mascot = add_window("mascot", 184, 184, nullptr);
  add_window("chat", 420, 560, WEBKIT_WEB_VIEW(view("mascot")));
  gtk_widget_show(mascot);
}

FloorApp::~FloorApp() {
  for (auto& [label, window] : windows_) {
    // The load handler holds a pointer to this object, so it is disconnected first. The child must
    // be fetched while the window still exists.
    g_signal_handlers_disconnect_by_data(gtk_bin_get_child(GTK_BIN(window)), this);
    gtk_widget_destroy(window);
  }
  g_object_unref(context_);
}

GtkWidget* FloorApp::add_window(const std::string& label, int width, int height, WebKitWebView* related) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  // Transparency needs a visual with an alpha channel, set before the window is realized. Without
  // one the window keeps its default visual.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(clear_background), nullptr);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The script is made for this label, so each window needs a content manager of its own.
  // Injecting it at document start puts it ahead of the page's own scripts.
  const std::string bridge = shell::gtk::page_bootstrap_script(label);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // These properties can be set only at construction. A related view takes its web context from
  // the other view, so context_ is passed only when there is none.
  auto* object =
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "related-view", related, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "web-context", context_, nullptr);
  g_object_unref(manager);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  // A window that cannot be resized takes its size from what its content requests, so the view has
  // to ask for the full size.
  gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // Both maps are filled before the load starts, so a request from this view can already be
  // matched to its label.
  labels_[view] = label;
  windows_[label] = window;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), this);
  const std::string uri = std::string(shell::kOrigin) + "/index.html";
  webkit_web_view_load_uri(view, uri.c_str());
  return window;
}

WebKitWebView* FloorApp::view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(it->second)));
}

void FloorApp::send_event(std::string_view label, const std::string& name, const std::string& payload_json) {
  WebKitWebView* target = view(label);
  if (target == nullptr) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // The payload travels as JSON text inside a string argument. The -1 marks the script as
  // zero-terminated, and with no callback given, the outcome of the call is not reported.
  webkit_web_view_call_async_javascript_function(target, shell::gtk::kDispatchCall, -1, g_variant_builder_end(&args),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

void FloorApp::on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<FloorApp*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw != nullptr ? raw : "/";
  if (path.starts_with(shell::kIpcPath)) {
    const std::string command(path.substr(shell::kIpcPath.size()));
    // The callback hears of the command before the reply is sent. A view that is not in the map is
    // reported with an empty label.
    if (self->on_call_) {
      auto it = self->labels_.find(webkit_uri_scheme_request_get_web_view(request));
      self->on_call_(it != self->labels_.end() ? it->second : std::string(), command);
    }
    finish(request, 200, "application/json", answer_for(command), true);
    return;
  }
  if (auto file = self->page_(path)) {
    finish(request, 200, file->mime_type, std::move(file->body), false);
  } else {
    finish(request, 404, "text/plain", "not found", false);
  }
}

void FloorApp::on_load(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
  // Both windows add to the same counter, so it reaches 2 after each has finished once, and a
  // reload counts again.
  if (event == WEBKIT_LOAD_FINISHED) ++static_cast<FloorApp*>(data)->loaded_;
}

}  // namespace tuvo::bench
