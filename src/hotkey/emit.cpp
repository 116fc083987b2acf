/*
 * Addresses a single window by its label and returns the send's status unchanged.
 */
#include "hotkey/emit.h"

namespace tuvo::hotkey {

Status emit_to_mascot(shell::App& app, std::string_view event) {
  return app.emit_to(kMascotLabel, event, nullptr);
}

}  // namespace tuvo::hotkey
