/*
 * Answers the page's permission commands from the keyboard-access check, made afresh on each call.
 * Status and request resolve with the same JSON, while the open command rejects in either case and
 * only its reason differs.
 */
#include "hotkey/permission_commands.h"

#include "hotkey/keyboard_trust.h"

namespace tuvo::hotkey {

Json permissions_to_json(const HotkeyPermissions& permissions) {
  Json out = Json::object();
  out["accessibility"] = permissions.accessibility;
  out["input_monitoring"] = permissions.input_monitoring;
  return out;
}

HotkeyPermissions read_hotkey_permissions(const shell::App& app) {
  const bool trusted = keyboard_access_trusted(app);
  return {.accessibility = trusted, .input_monitoring = trusted};
}

void hotkey_permission_status(shell::App& app, shell::Invocation& call) {
  call.responder.resolve(permissions_to_json(read_hotkey_permissions(app)));
}

void hotkey_request_permission(shell::App& app, shell::Invocation& call) {
  call.responder.resolve(permissions_to_json(read_hotkey_permissions(app)));
}

void open_permission_settings(shell::App& app, shell::Invocation& call) {
  // Returning here keeps the call to a single answer; the second reason is for when access is
  // missing.
  if (read_hotkey_permissions(app).accessibility) return call.responder.reject(std::string(kNoPermissionMissing));
  call.responder.reject(std::string(kNoSettingsToOpen));
}

}  // namespace tuvo::hotkey
