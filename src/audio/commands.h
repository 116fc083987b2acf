#pragma once
// The recording commands of the page.

#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::audio {

inline constexpr const char* kAudioFileVariable = "TUVO_AUDIO_FILE";

void audio_start(shell::App& app, shell::Invocation& call);
void audio_stop(shell::App& app, shell::Invocation& call);
void audio_clear(shell::App& app, shell::Invocation& call);
void audio_list_devices(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::audio
