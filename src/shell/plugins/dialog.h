#pragma once
// Native dialogs for the page: "plugin:dialog|message", "open" and "save". C++ callers use
// App::show_message_dialog and App::show_file_dialog directly.
//
//   message {message, title, kind: "info"|"warning"|"error", yesLabel, noLabel, cancelLabel}
//           -> "yes" | "no" | "cancel" (also for a dismissed dialog)
//   open    {title, filters: [{name, extensions}], multiple, directory, defaultPath}
//           -> null (cancelled) | path | [paths] (multiple)
//   save    {title, filters, defaultPath} -> null | path
// A relative defaultPath, or none, starts the chooser in the home folder.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/dialogs.h"
#include "shell/plugin.h"

namespace tuvo::shell {

// The page's arguments as dialogs; the error names the argument at fault.
Result<MessageDialog> parse_message_dialog_args(const Json& args);
Result<FileDialog> parse_file_dialog_args(const Json& args, FileDialog::Mode mode);
// The page's answers.
Json message_answer(const DialogAnswer& answer);
Json file_answer(const FileDialog& dialog, const std::optional<std::vector<std::string>>& paths);

class DialogPlugin final : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "dialog"; }
  bool handle(App& app, std::string_view command, Invocation& call) override;
};

}  // namespace tuvo::shell
