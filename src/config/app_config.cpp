/*
 * Builds the configuration handed to the shell from compiled-in constants, the window icon and the
 * embedded page. The security policy and the command list are made by functions of their own, and
 * generate_configuration puts them together.
 */
#include "config/app_config.h"

#include "base/format.h"

namespace tuvo::config {

std::string content_security_policy() {
  // The page reaches the back end only through its own origin; the model server is reached
  // through the HTTP plugin's commands, never by the web view itself.
  return format(
      "default-src 'self'; connect-src 'self' {0}; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "base-uri 'self'; form-action 'none'",
      shell::kOrigin);
}

std::set<std::string> page_capability() {
  // A page feature that calls another framework command needs its entry here.
  return {
      "plugin:app|version",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:window|start_dragging",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:dialog|message",
      "plugin:autostart|enable",
      "plugin:autostart|disable",
      "plugin:autostart|is_enabled",
      "plugin:http|fetch",
      "plugin:http|fetch_send",
      "plugin:http|fetch_read_body",
      "plugin:http|fetch_cancel",
      "plugin:http|fetch_cancel_body",
  };
}

shell::AppConfig generate_configuration(std::span<const shell::EmbeddedAsset> assets) {
  shell::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.description = std::string(kDescription);
  config.content_security_policy = content_security_policy();
  // Both labels get the same set, so a command added to it is granted to both.
  const auto capability = page_capability();
  config.capabilities["mascot"] = capability;
  config.capabilities["chat"] = capability;
  config.assets = assets;
  config.default_window_icon = window_icon();
#ifdef NDEBUG
  config.devtools = false;
#else
  config.devtools = true;
#endif
  return config;
}

}  // namespace tuvo::config
