#pragma once
// The few settings the recording and the final pass read, taken from the app's settings state
// (defaults when it is not there).

#include <optional>
#include <string>

#include "shell/app.h"

namespace tuvo::audio {

struct RecordingSettings {
  std::optional<std::string> microphone_device;
  bool final_pass_enabled = true;
  unsigned final_pass_timeout_seconds = 20;
};

// Nothing when the settings cannot be read.
std::optional<RecordingSettings> read_recording_settings(const shell::App& app);

}  // namespace tuvo::audio
