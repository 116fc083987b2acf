#pragma once
// The live transcript's commands of the page.

#include "shell/app.h"
#include "shell/invocation.h"
#include "stt/stream_recognizer.h"

namespace tuvo::stt {

void stt_start(shell::App& app, shell::Invocation& call);
void stt_stop(shell::App& app, shell::Invocation& call);

// Sends "stt:partial" {text} or "stt:final" {id, text} to every window.
void emit_transcript(shell::App& app, const TranscriptEvent& event);

}  // namespace tuvo::stt
