#pragma once
// The page's commands for the settings document, and the reset of everything the user stored.

#include "settings/settings.h"
#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo {

inline constexpr std::string_view kSettingsChangedEvent = "settings:changed";

void get_settings(shell::App& app, shell::Invocation& call);
void set_settings(shell::App& app, shell::Invocation& call);
void reset_everything(shell::App& app, shell::Invocation& call);

// Sends `settings:changed` to every window; a failure is logged, never returned.
void announce_settings(shell::App& app, const Settings& settings);

// The chord check of `set_settings`: a parsable chord with at least one modifier.
Status check_chord(std::string_view chord);

}  // namespace tuvo
