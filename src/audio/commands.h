#pragma once
// The recording commands of the page.

#include <string>

#include "audio/audio_source.h"
#include "shell/app.h"
#include "shell/invocation.h"

namespace tuvo::audio {

inline constexpr const char* kAudioFileVariable = "TUVO_AUDIO_FILE";

void audio_start(shell::App& app, shell::Invocation& call);
void audio_stop(shell::App& app, shell::Invocation& call);
void audio_clear(shell::App& app, shell::Invocation& call);
void audio_list_devices(shell::App& app, shell::Invocation& call);

// The microphone permission as the page reads it; "unknown" here, where there is no such
// permission to ask for.
void mic_permission_status(shell::App& app, shell::Invocation& call);
void mic_request_permission(shell::App& app, shell::Invocation& call);

// Asks for the microphone: with no authorisation to ask, opening `microphone` for a moment is
// the only request there is (a start failure is ignored). Answers the status read afterwards.
std::string request_mic_access(AudioSource& microphone);

}  // namespace tuvo::audio
