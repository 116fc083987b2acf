#pragma once
// The page's commands for the keyboard permission. X11 has no per-application permission: the
// keyboard-access answer stands for both of the two the page asks about, and there is nothing
// to prompt for or to open.

#include <string_view>

#include "base/json.h"
#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::hotkey {

struct HotkeyPermissions {
  bool accessibility = false;
  bool input_monitoring = false;  // reported only; every decision rests on accessibility
  bool operator==(const HotkeyPermissions&) const = default;
};

Json permissions_to_json(const HotkeyPermissions& permissions);
HotkeyPermissions read_hotkey_permissions(const shell::App& app);

inline constexpr std::string_view kNoPermissionMissing = "No permission is missing";
inline constexpr std::string_view kNoSettingsToOpen =
    "There is no setting to open on this desktop: Hold-Y needs an X11 session. Log in with an X11 (Xorg) "
    "session rather than Wayland, and check that DISPLAY names its display.";

void hotkey_permission_status(shell::App& app, shell::Invocation& call);
// Nothing to ask on X11: answers the status at once.
void hotkey_request_permission(shell::App& app, shell::Invocation& call);
void open_permission_settings(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::hotkey
