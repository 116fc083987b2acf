/*
 * Copies the microphone choice and final pass options out of the app's settings state. Builds
 * without the settings header answer nothing, just as when the app holds no such state.
 */
#include "audio/settings_access.h"

#if __has_include("settings/settings.h")
#include "settings/settings.h"
#define TUVO_HAVE_SETTINGS_STATE 1
#endif

namespace tuvo::audio {

std::optional<RecordingSettings> read_recording_settings(const shell::App& app) {
#ifdef TUVO_HAVE_SETTINGS_STATE
  auto state = app.state<SettingsState>();
  if (!state) return std::nullopt;
  const Settings s = state->get();
  RecordingSettings out;
  // With no device set, the field stays empty.
  if (s.microphone.device) out.microphone_device = std::string(*s.microphone.device);
  out.final_pass_enabled = s.final_pass.enabled;
  out.final_pass_timeout_seconds = static_cast<unsigned>(s.final_pass.timeout_seconds);
  return out;
#else
  (void)app;
  return std::nullopt;
#endif
}

}  // namespace tuvo::audio
