/*
 * Serves the page's dialog commands: the JSON arguments are checked and turned into a dialog
 * description, the app shows it, and a callback turns the user's choice back into JSON. The parse
 * functions stop at the first bad argument; handle then rejects the call with that reason and
 * shows no dialog. Since the choice arrives through a callback, each callback holds its own copy
 * of the responder, which keeps the call open until then.
 */
#include "shell/plugins/dialog.h"

#include "base/format.h"
#include "shell/app.h"

namespace tuvo::shell {
namespace {

// A text member that may be absent or null.
Result<std::optional<std::string>> optional_text(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(format("`{}` must be a text", key));
  return std::optional<std::string>(it->get<std::string>());
}

// Absent or null means false; a number or a text is an error rather than being read as a truth
// value.
Result<bool> optional_flag(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(format("`{}` must be true or false", key));
  return it->get<bool>();
}

// Reads the `filters` list; absent or null gives no filters. A filter may lack its name but not
// its `extensions` list, though that list may be empty.
Result<std::vector<FileFilter>> parse_filters(const Json& args) {
  std::vector<FileFilter> filters;
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return filters;
  if (!it->is_array()) return fail("`filters` must be a list");
  for (const auto& item : *it) {
    if (!item.is_object()) return fail("each filter must be an object with `name` and `extensions`");
    FileFilter filter;
    auto name = optional_text(item, "name");
    if (!name) return Err{name.error()};
    filter.name = name->value_or("");
    auto extensions = item.find("extensions");
    if (extensions == item.end() || !extensions->is_array()) return fail("`extensions` must be a list of texts");
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) return fail("`extensions` must be a list of texts");
      std::string text = extension.get<std::string>();
      // Only one leading dot goes: `.png` becomes `png` and `.tar.gz` becomes `tar.gz`, while a
      // lone `.` ends up empty and is refused below.
      if (!text.empty() && text.front() == '.') text.erase(0, 1);
      if (text.empty() || text.find('/') != std::string::npos) return fail(format("'{}' is not an extension", text));
      filter.extensions.push_back(std::move(text));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

void reject_args(Invocation& call, const std::string& why) {
  call.responder.reject(format("invalid args for command `{}`: {}", call.command, why));
}

}  // namespace

Result<MessageDialog> parse_message_dialog_args(const Json& args) {
  if (!args.is_object()) return fail("the arguments must be an object");
  MessageDialog dialog;
  auto message = optional_text(args, "message");
  if (!message) return Err{message.error()};
  // Two layers: the outer result tells whether the type was right, the inner optional whether a
  // text was given. An empty `message` passes, a missing or null one does not.
  if (!*message) return fail("`message` is missing");
  dialog.message = **message;
  auto title = optional_text(args, "title");
  if (!title) return Err{title.error()};
  dialog.title = title->value_or("");
  auto kind = optional_text(args, "kind");
  if (!kind) return Err{kind.error()};
  const std::string kind_text = kind->value_or("info");
  if (kind_text == "info") {
    dialog.kind = MessageKind::Info;
  } else if (kind_text == "warning") {
    dialog.kind = MessageKind::Warning;
  } else if (kind_text == "error") {
    dialog.kind = MessageKind::Error;
  } else {
    return fail(format("unknown dialog kind '{}'", kind_text));
  }
  auto yes = optional_text(args, "yesLabel");
  auto no = optional_text(args, "noLabel");
  auto cancel = optional_text(args, "cancelLabel");
  // Looked at in the order yes, no, cancel, so with several bad labels the first of these is the
  // one reported. This must come before the values are read below.
  for (const auto* label : {&yes, &no, &cancel}) {
    if (!*label) return Err{label->error()};
  }
  dialog.yes_label = yes->value_or("OK");
  // A missing and an empty `yesLabel` both give `OK`; the other two labels stay empty when not
  // given.
  if (dialog.yes_label.empty()) dialog.yes_label = "OK";
  dialog.no_label = no->value_or("");
  dialog.cancel_label = cancel->value_or("");
  return dialog;
}

Result<FileDialog> parse_file_dialog_args(const Json& args, FileDialog::Mode mode) {
  if (!args.is_object()) return fail("the arguments must be an object");
  FileDialog dialog;
  dialog.mode = mode;
  auto title = optional_text(args, "title");
  if (!title) return Err{title.error()};
  dialog.title = title->value_or("");
  auto default_path = optional_text(args, "defaultPath");
  if (!default_path) return Err{default_path.error()};
  dialog.default_path = default_path->value_or("");
  auto filters = parse_filters(args);
  if (!filters) return Err{filters.error()};
  dialog.filters = std::move(*filters);
  // A save dialog does not look at `multiple` and `directory`: even values of the wrong type pass
  // there, and both fields keep their defaults.
  if (mode == FileDialog::Mode::Open) {
    auto multiple = optional_flag(args, "multiple");
    if (!multiple) return Err{multiple.error()};
    auto directory = optional_flag(args, "directory");
    if (!directory) return Err{directory.error()};
    dialog.multiple = *multiple;
    dialog.directory = *directory;
  }
  return dialog;
}

Json message_answer(const DialogAnswer& answer) {
  switch (answer.button) {
    case DialogAnswer::Button::Yes: return "yes";
    case DialogAnswer::Button::No: return "no";
    case DialogAnswer::Button::Cancel: return "cancel";
  }
  // Reached only by a value outside the enum, which reads as cancel.
  return "cancel";
}

// Gives null when nothing was chosen. Otherwise the form follows the request, not the number of
// files: with `multiple` set on an open dialog, one chosen file still comes as a list of one;
// without it the first path is sent as a plain text.
Json file_answer(const FileDialog& dialog, const std::optional<std::vector<std::string>>& paths) {
  if (!paths || paths->empty()) return nullptr;
  if (dialog.mode == FileDialog::Mode::Open && dialog.multiple) return Json(*paths);
  return paths->front();
}

bool DialogPlugin::handle(App& app, std::string_view command, Invocation& call) {
  if (command == "message") {
    auto dialog = parse_message_dialog_args(call.args);
    if (!dialog) {
      reject_args(call, dialog.error());
      // True although the call failed: the command was known and has had its answer.
      return true;
    }
    app.show_message_dialog(*dialog, [responder = call.responder](const DialogAnswer& answer) {
      responder.resolve(message_answer(answer));
    });
    return true;
  }
  if (command == "open" || command == "save") {
    auto dialog =
        parse_file_dialog_args(call.args, command == "open" ? FileDialog::Mode::Open : FileDialog::Mode::Save);
    if (!dialog) {
      reject_args(call, dialog.error());
      return true;
    }
    // `shown` is a copy because `dialog` ends with this block, while the callback may run later
    // and needs the mode and `multiple` to form the answer.
    app.show_file_dialog(
        *dialog, [responder = call.responder, shown = *dialog](const std::optional<std::vector<std::string>>& paths) {
          responder.resolve(file_answer(shown, paths));
        });
    return true;
  }
  return false;
}

}  // namespace tuvo::shell
