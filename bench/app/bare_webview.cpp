// A bare WebKitGTK program for comparison: N windows loading the built page from a folder
// through a custom scheme, printing "loaded" once every page finished loading.
//
//   bare_webview PAGE_DIR [WINDOWS]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Both globals are set in main before gtk_main runs the callbacks: serve reads the folder, and
// on_load counts down the views still loading.
std::string g_page_dir;
int g_pending = 0;

const char* mime_for(const std::string& path) {
  auto ends = [&](const char* ext) {
    const std::string e(ext);
    // The size check keeps the unsigned subtraction from wrapping: "/a.js" has 5 characters and
    // ".woff2" has 6, so compare is not reached.
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer /*data*/) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // A path with two dots in a row anywhere is replaced before it is joined to the folder, so it
  // cannot climb out through a parent directory.
  if (path.find("..") != std::string::npos) path = "/missing";
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents((g_page_dir + path).c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes over contents and releases it with g_free, so this function must not free it.
  // The unref below drops only the reference held here.
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_for(path));
  g_object_unref(stream);
}

void on_load(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer /*data*/) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (--g_pending == 0) {
    std::puts("loaded");
    // The program stays in gtk_main afterwards, so without the flush a reader on a pipe would not
    // see the line yet.
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bare_webview PAGE_DIR [WINDOWS]\n", stderr);
    return 2;
  }
  g_page_dir = argv[1];
  const int windows = argc > 2 ? std::atoi(argv[2]) : 1;
  // GDK reads this choice when it opens the display, so it has to come before gtk_init.
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  WebKitWebView* first = nullptr;
  g_pending = windows;
  for (int i = 0; i < windows; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 560);
    // The first view starts the group and the later ones are related to it, which makes them share
    // its web process.
    GtkWidget* view = first != nullptr ? webkit_web_view_new_with_related_view(first) : webkit_web_view_new();
    if (first == nullptr) first = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
