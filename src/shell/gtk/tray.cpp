/*
 * Creates a tray icon through the indicator library and removes everything again when it is
 * destroyed. TrayIcon::create writes the icon's pixels, if there are any, as a PNG into a new
 * folder, points the indicator at that folder and name, attaches the menu and makes the indicator
 * active last. Each resource is stored in the TrayIcon as soon as it exists, so when a later step
 * fails, the destructor cleans up what was made so far.
 */
#include "shell/gtk/tray.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include "base/format.h"
#include "platform/paths.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/indicator_library.h"
#include "shell/gtk/tray_fallback.h"

namespace tuvo::shell::gtk {
namespace {

// A private folder (0700) for the icon image: under the runtime folder when there is one.
Result<std::string> make_icon_dir(const std::string& fallback_dir) {
  // Tries the runtime folder, then the caller's fallback, then the system's temporary folder.
  auto runtime = platform::runtime_dir();
  std::string base = runtime ? runtime->string() : fallback_dir;
  if (base.empty()) base = g_get_tmp_dir();
  if (g_mkdir_with_parents(base.c_str(), 0700) != 0) return fail(format("cannot create {}", base));
  // g_mkdtemp_full writes the chosen name over the X characters, so `templ` holds the real path
  // afterwards.
  GCharPtr templ(g_build_filename(base.c_str(), "tuvo-tray-XXXXXX", nullptr));
  if (g_mkdtemp_full(templ.get(), 0700) == nullptr) return fail(format("cannot create a folder in {}", base));
  return std::string(templ.get());
}

Status write_png(const TrayOptions& options, const std::string& path) {
  // Four bytes per pixel, multiplied as size_t: a 32 x 32 icon must have exactly 4096 bytes.
  // GdkPixbuf is given only a pointer, so the size has to be right before it reads.
  const size_t expected = static_cast<size_t>(options.icon_width) * static_cast<size_t>(options.icon_height) * 4;
  if (options.icon_width <= 0 || options.icon_height <= 0 || options.icon_rgba.size() != expected) {
    return fail(format("the tray icon has {} bytes for {} x {} pixels", options.icon_rgba.size(), options.icon_width,
                       options.icon_height));
  }
  // The pixbuf borrows the pixels without copying them, so it must be released while `options` is
  // still alive.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(const_cast<guchar*>(options.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                               options.icon_width, options.icon_height, options.icon_width * 4, nullptr, nullptr);
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (saved == FALSE) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(format("the tray icon could not be written: {}", message));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const TrayOptions& options, const MenuChoice& on_choose,
                                                   const std::string& fallback_dir) {
  auto library = load_indicator();
  if (!library) return fail(format("the tray icon could not be created: {}", library.error()));
  const IndicatorLibrary& indicators = **library;
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  std::string icon_name = "image-missing";
  if (!options.icon_rgba.empty()) {
    auto dir = make_icon_dir(fallback_dir);
    if (!dir) return Err{dir.error()};
    tray->icon_dir_ = *dir;
    // A fresh name each time: the indicator caches images by name.
    icon_name = format("tray-icon-{}", g_get_monotonic_time());
    // Recorded before writing, so a partly written file is removed too if write_png fails.
    tray->icon_file_ = format("{}/{}.png", tray->icon_dir_, icon_name);
    auto written = write_png(options, tray->icon_file_);
    if (!written) return Err{written.error()};
  }
  const std::string id = options.id.empty() ? std::string("tray") : options.id;
  // "ApplicationStatus" is the library's name of APP_INDICATOR_CATEGORY_APPLICATION_STATUS.
  auto* indicator =
      static_cast<AppIndicator*>(g_object_new(tray_indicator_type(indicators), "id", id.c_str(), "category",
                                              "ApplicationStatus", "icon-name", icon_name.c_str(), nullptr));
  if (indicator == nullptr) return fail("the tray icon could not be created");
  tray->indicator_ = indicator;
  // The fallback's make_status_icon reads the folder, icon name and title once, when it makes its
  // icon, so all three are set before the indicator becomes active.
  if (!tray->icon_dir_.empty()) indicators.set_icon_theme_path(indicator, tray->icon_dir_.c_str());
  indicators.set_icon_full(indicator, icon_name.c_str(), options.tooltip.c_str());
  indicators.set_title(indicator, options.tooltip.c_str());

  GtkWidget* menu = build_menu_widget(options.menu, on_choose);
  // A new widget has a floating reference; sinking it makes the tray an owner, matched by the
  // unref in the destructor.
  g_object_ref_sink(menu);
  tray->menu_ = menu;
  indicators.set_menu(indicator, GTK_MENU(menu));
  indicators.set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

TrayIcon::~TrayIcon() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
  // The file goes first, because rmdir removes only an empty folder.
  if (!icon_file_.empty()) ::unlink(icon_file_.c_str());
  if (!icon_dir_.empty()) ::rmdir(icon_dir_.c_str());
}

}  // namespace tuvo::shell::gtk
