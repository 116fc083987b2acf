#pragma once
// Message dialogs and file choosers, answered asynchronously on the main thread.

#include "shell/dialogs.h"

namespace tuvo::shell::gtk {

void show_message_dialog(const MessageDialog& dialog, MessageDialogCallback done);
void show_file_dialog(const FileDialog& dialog, FileDialogCallback done);

}  // namespace tuvo::shell::gtk
