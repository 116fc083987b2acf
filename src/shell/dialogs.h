#pragma once
// Native dialogs: a message dialog with up to three labelled buttons, file choosers.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tuvo::shell {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  // Button labels in order: first (yes), second (no), cancelling. Empty ones are left out.
  std::string yes_label = "OK";
  std::string no_label;
  std::string cancel_label;
};

// The chosen button: Yes for the first, No for the second, Cancel for the cancelling button or a
// dismissed dialog. `label` is the chosen button's text.
struct DialogAnswer {
  enum class Button { Yes, No, Cancel } button = Button::Cancel;
  std::string label;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  enum class Mode { Open, Save } mode = Mode::Open;
  std::string title;
  // The file or folder to start at; a relative one, or none, is taken from the home folder.
  std::string default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

using MessageDialogCallback = std::function<void(DialogAnswer)>;
// Chosen paths, or nothing when the dialog was cancelled.
using FileDialogCallback = std::function<void(std::optional<std::vector<std::string>>)>;

}  // namespace tuvo::shell
