/*
 * Asks a managed KeyboardTrust first and probes the platform when there is none or its function is
 * empty.
 */
#include "hotkey/keyboard_trust.h"

#include "platform/keyboard_access.h"

namespace tuvo::hotkey {

bool keyboard_access_trusted(const shell::App& app) {
  if (auto trust = app.state<KeyboardTrust>(); trust && trust->is_trusted) return trust->is_trusted();
  return platform::probe_keyboard_access();
}

}  // namespace tuvo::hotkey
