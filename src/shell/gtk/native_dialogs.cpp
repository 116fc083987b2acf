/*
 * Shows message and file dialogs without blocking the caller. Each show function builds its
 * dialog, attaches a heap-allocated state holding the callback, and returns; the answer comes
 * later, from the main loop. The response handler takes that state back, disconnects itself,
 * collects the answer, lets go of the dialog and calls the callback last, so each dialog answers
 * at most once.
 */
#include "shell/gtk/native_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>
#include <string>

#include "platform/paths.h"

namespace tuvo::shell::gtk {
namespace {

// The labels are copied because the answer repeats the chosen button's text, and the caller's
// `MessageDialog` may be gone by then.
struct MessageState {
  MessageDialogCallback done;
  std::string yes_label;
  std::string no_label;
  std::string cancel_label;
};

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
  // `state` is freed when this function ends, so the handler must be disconnected first: another
  // response would otherwise reach it with a dangling pointer.
  g_signal_handlers_disconnect_by_data(dialog, data);
  DialogAnswer answer;
  if (response == GTK_RESPONSE_YES) {
    answer = {DialogAnswer::Button::Yes, state->yes_label};
  } else if (response == GTK_RESPONSE_NO) {
    answer = {DialogAnswer::Button::No, state->no_label};
  } else {
    // Covers every other response too, such as the one GTK sends when the window is closed. The
    // label is empty if the dialog had no cancel button.
    answer = {DialogAnswer::Button::Cancel, state->cancel_label};
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (state->done) state->done(answer);
}

std::string upper(std::string text) {
  // `toupper` is undefined for negative values other than EOF, which a plain `char` above 127 can
  // be; hence the cast to `unsigned char`.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      // Patterns are case-sensitive, so "png" adds both "*.png" and "*.PNG"; a file ending in
      // ".Png" matches neither. "*" is added once, without a dot, so that names with no extension
      // match as well.
      const std::string lower_pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(gtk_filter, lower_pattern.c_str());
      if (ext != "*") gtk_file_filter_add_pattern(gtk_filter, ("*." + upper(ext)).c_str());
    }
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// A relative path, or none, is taken from the home folder: the folder the app was started from
// means nothing to the user.
std::string start_path(const std::string& default_path) {
  // With the home folder /home/user, "docs/a.txt" becomes /home/user/docs/a.txt. If the home
  // folder is unknown the path is returned unchanged, perhaps empty, which `set_default_path`
  // takes as no preference.
  if (!default_path.empty() && default_path.front() == '/') return default_path;
  auto home = platform::home_dir();
  if (!home) return default_path;
  return default_path.empty() ? home->string() : (*home / default_path).string();
}

void set_default_path(GtkFileChooser* chooser, const FileDialog& dialog) {
  const std::string start = start_path(dialog.default_path);
  if (start.empty()) return;
  const char* path = start.c_str();
  // An existing folder is opened itself. Anything else is split, so /home/user/report.txt gives
  // the folder /home/user and the name report.txt.
  if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path);
    return;
  }
  gchar* folder = g_path_get_dirname(path);
  gchar* name = g_path_get_basename(path);
  // A missing parent folder leaves the chooser's folder alone, yet a save dialog still gets the
  // suggested name.
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  // A save dialog may propose a name that does not exist yet, while selecting a file to open needs
  // one that does.
  if (dialog.mode == FileDialog::Mode::Save) {
    gtk_file_chooser_set_current_name(chooser, name);
  } else if (g_file_test(path, G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path);
  }
  g_free(folder);
  g_free(name);
}

struct FileState {
  FileDialogCallback done;
};

void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<FileState> state(static_cast<FileState*>(data));
  g_signal_handlers_disconnect_by_data(native, data);
  // Stays empty on cancel and also when no path comes back, so the callback never receives an
  // empty list.
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    // The caller owns both the list and its strings: each string is freed once copied, the nodes
    // after the loop.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    for (GSList* f = files; f != nullptr; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    if (!paths.empty()) chosen = std::move(paths);
  }
  // A native dialog is not a widget and has no floating reference; this drops the one
  // `show_file_dialog` got on creation, which kept the dialog alive until now.
  g_object_unref(native);
  if (state->done) state->done(chosen);
}

}  // namespace

void show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done) {
  const bool has_title = !dialog.title.empty();
  // The "%s" format keeps percent signs in the text from being read as conversions. Without a
  // title the message moves up to be the main text, and no secondary text is set.
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, message_type(dialog.kind), GTK_BUTTONS_NONE,
                                             "%s", has_title ? dialog.title.c_str() : dialog.message.c_str());
  if (has_title && !dialog.message.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  // Our windows stay on top; the dialog must not open underneath them.
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
  // An empty label leaves its button out. Yes, when present, is also the default response.
  if (!dialog.cancel_label.empty())
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  if (!dialog.no_label.empty()) gtk_dialog_add_button(GTK_DIALOG(widget), dialog.no_label.c_str(), GTK_RESPONSE_NO);
  if (!dialog.yes_label.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.yes_label.c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_YES);
  }
  auto* state = new MessageState{std::move(done), dialog.yes_label, dialog.no_label, dialog.cancel_label};
  g_signal_connect(widget, "response", G_CALLBACK(on_message_response), state);
  gtk_widget_show_all(widget);
  gtk_window_present(GTK_WINDOW(widget));
}

void show_file_dialog(const FileDialog& dialog, FileDialogCallback done) {
  const bool save = dialog.mode == FileDialog::Mode::Save;
  // Save takes precedence over `directory`, and below it also switches off multiple selection.
  GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(dialog.title.c_str(), nullptr, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, (!save && dialog.multiple) ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, dialog.filters);
  set_default_path(chooser, dialog);
  g_signal_connect(native, "response", G_CALLBACK(on_file_response), new FileState{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace tuvo::shell::gtk
