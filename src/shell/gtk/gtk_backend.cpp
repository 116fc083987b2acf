#include "shell/gtk/gtk_backend.h"

#include <gdk/gdkx.h>
// Xlib names a type with a macro that hides ours.
#undef Status
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "base/format.h"
#include "platform/paths.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_context.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/native_dialogs.h"
#include "shell/gtk/scheme_handler.h"
#include "shell/log.h"

// From Xlib, whose header defines macros that clash with our names.
extern "C" int XInitThreads(void);

namespace tuvo::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk";

// GTK starts once per process; a later backend reuses it.
Status start_gtk() {
  static bool started = false;
  if (started) return {};
  // Other parts of the app talk to the X server from their own threads.
  XInitThreads();
  gdk_set_allowed_backends("x11");
  // The engine's default renderer stays: its older one (WEBKIT_DISABLE_DMABUF_RENDERER) keeps
  // earlier frames in a transparent window, whatever the window clears, so under a compositor
  // the mascot's bubbles and poses showed through one another.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    const char* display = g_getenv("DISPLAY");
    return fail(format("cannot open the X display '{}'", display != nullptr ? display : ""));
  }
  started = true;
  return {};
}

// Xlib would end the process at once when the X server goes (a logout): the app takes its last
// steps first, so its stores are written and the model server it started is stopped.
void end_with_the_display(Display* /*display*/, void* data) {
  log::warn(kLogTarget, "the X display has gone; the app ends with it");
  const auto& hooks = static_cast<SharedContext*>(data)->hooks;
  if (hooks.on_display_lost) hooks.on_display_lost();
  std::fflush(nullptr);
  ::_exit(1);
}

// GDK's handler of a lost X connection ends the process itself; returning hands the loss on to
// the display's own exit handler.
int pass_on_to_the_exit_handler(Display* /*display*/) {
  return 0;
}

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

void refuse_download(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer /*data*/) {
  log::info(kLogTarget, "a page download was refused");
  webkit_download_cancel(download);
}

}  // namespace

GtkBackend::~GtkBackend() {
  *alive_ = false;
  if (Display* display = x_display(); display != nullptr && shared_) XSetIOErrorExitHandler(display, nullptr, nullptr);
  for (guint source : signal_sources_) g_source_remove(source);
  tray_.reset();
  windows_.clear();
  if (settings_ != nullptr) g_object_unref(settings_);
  if (context_ != nullptr) g_object_unref(context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

namespace {

// The desktop shows it in the window switcher and the task list for every window.
void set_default_window_icon(const IconPixels& icon) {
  if (icon.rgba.empty()) return;
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4) {
    log::warn(kLogTarget, "the window icon has {} bytes for {} x {} pixels; none is set", icon.rgba.size(), icon.width,
              icon.height);
    return;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

Status GtkBackend::init(const AppConfig& config, BackendHooks hooks) {
  if (auto started = start_gtk(); !started) return started;
  shared_ = std::make_shared<SharedContext>(config, std::move(hooks));
  if (Display* display = x_display()) {
    XSetIOErrorHandler(pass_on_to_the_exit_handler);
    XSetIOErrorExitHandler(display, end_with_the_display, shared_.get());
  }

  // The page keeps its state in the back end's stores, never in web storage, so the engine keeps
  // nothing on disk: no folder of its own to leave behind, and none it could write again while
  // uninstalling removes the app's folders.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context_, shared_);
  g_signal_connect(context_, "download-started", G_CALLBACK(refuse_download), nullptr);

  settings_ = webkit_settings_new();
  g_object_ref_sink(settings_);
  webkit_settings_set_enable_developer_extras(settings_, config.devtools ? TRUE : FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings_, config.devtools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);

  set_default_window_icon(config.default_window_icon);

  loop_ = g_main_loop_new(nullptr, FALSE);
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    signal_sources_.push_back(g_unix_signal_add(signal, on_exit_signal, this));
  return {};
}

gboolean GtkBackend::on_exit_signal(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  log::info(kLogTarget, "a signal asked the app to end");
  if (self->shared_->hooks.on_signal_exit) {
    self->shared_->hooks.on_signal_exit();
  } else {
    self->quit(0);
  }
  return G_SOURCE_CONTINUE;
}

Result<Window*> GtkBackend::create_window(const WindowOptions& options) {
  if (!shared_) return fail("the window system has not started");
  if (find_window(options.label) != nullptr)
    return fail(format("a window with the label '{}' already exists", options.label));
  // Every view after the first shares the first one's web process.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->web_view();
  windows_.push_back(std::make_unique<GtkWebWindow>(shared_, options, context_, settings_, related));
  return static_cast<Window*>(windows_.back().get());
}

GtkWebWindow* GtkBackend::gtk_window(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

Window* GtkBackend::find_window(std::string_view label) const {
  return gtk_window(label);
}

std::vector<Window*> GtkBackend::windows() const {
  std::vector<Window*> out;
  out.reserve(windows_.size());
  for (const auto& window : windows_) out.push_back(window.get());
  return out;
}

Result<std::vector<Monitor>> GtkBackend::available_monitors() {
  return list_monitors(gdk_display_get_default());
}

Result<std::optional<Monitor>> GtkBackend::primary_monitor() {
  return find_primary_monitor(gdk_display_get_default());
}

Status GtkBackend::send_event(Window& window, std::string_view event, const Json& payload) {
  for (const auto& own : windows_) {
    if (own.get() == &window) return own->send_to_page(event, payload);
  }
  return fail(format("window '{}' is not a window of this app", window.label()));
}

Status GtkBackend::create_tray(const TrayOptions& options) {
  if (!shared_) return fail("the window system has not started");
  auto data_dir = platform::resolve_app_data_dir();
  const std::string fallback = data_dir ? data_dir->string() : std::string();
  auto tray = TrayIcon::create(options, shared_->hooks.on_menu, fallback);
  if (!tray) return Err{tray.error()};
  tray_ = std::move(*tray);
  return {};
}

void GtkBackend::show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done) {
  gtk::show_message_dialog(dialog, std::move(done));
}

void GtkBackend::show_file_dialog(const FileDialog& dialog, FileDialogCallback done) {
  gtk::show_file_dialog(dialog, std::move(done));
}

void GtkBackend::set_accessory_mode() {
  if (shared_) shared_->accessory = true;
  for (const auto& window : windows_) window->set_accessory(true);
}

void GtkBackend::post(std::function<void()> fn) {
  // Work queued for a backend that is gone by the time it runs is dropped.
  post_to_main([alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
    auto still = alive.lock();
    if (still && *still) fn();
  });
}

int GtkBackend::run(std::function<void()> on_ready) {
  if (loop_ == nullptr) return 1;
  post([this, on_ready = std::move(on_ready)] {
    if (on_ready) on_ready();
    if (quit_requested_.load()) g_main_loop_quit(loop_);
  });
  g_main_loop_run(loop_);
  return exit_code_.load();
}

void GtkBackend::quit(int code) {
  if (!quit_requested_.exchange(true)) exit_code_.store(code);
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

}  // namespace tuvo::shell::gtk

namespace tuvo::shell {

std::unique_ptr<Backend> make_gtk_backend() {
  return std::make_unique<gtk::GtkBackend>();
}

}  // namespace tuvo::shell
