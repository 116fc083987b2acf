/*
 * Connects the page's start and stop commands to the transcript worker. Each command looks up the
 * managed state, rejects the call if something is missing or fails, and otherwise resolves it with
 * null.
 */
#include "stt/stt_commands.h"

#include "audio/session.h"
#include "shell/command_args.h"
#include "stt/stt_state.h"

namespace tuvo::stt {

void emit_transcript(shell::App& app, const TranscriptEvent& event) {
  Json payload = Json::object();
  if (event.kind == TranscriptEvent::Kind::Final) {
    payload["id"] = event.id;
    payload["text"] = event.text;
    (void)app.emit("stt:final", payload);
  } else {
    payload["text"] = event.text;
    (void)app.emit("stt:partial", payload);
  }
}

void stt_start(shell::App& app, shell::Invocation& call) {
  auto audio = shell::require_state<audio::AudioState>(app, "AudioState");
  if (!audio) return call.responder.reject(audio.error());
  auto stt = shell::require_state<SttState>(app, "SttState");
  if (!stt) return call.responder.reject(stt.error());
  auto* app_ptr = &app;
  // The emitter is kept by the worker thread and called there after this command has returned, so
  // app must outlive the worker.
  auto started =
      start_stt(**audio, **stt, [app_ptr](const TranscriptEvent& event) { emit_transcript(*app_ptr, event); });
  if (!started) return call.responder.reject(started.error());
  call.responder.resolve(nullptr);
}

void stt_stop(shell::App& app, shell::Invocation& call) {
  auto stt = shell::require_state<SttState>(app, "SttState");
  if (!stt) return call.responder.reject(stt.error());
  // Waits for the worker, so the remaining finals are emitted before the call resolves.
  stop_stt(**stt);
  call.responder.resolve(nullptr);
}

}  // namespace tuvo::stt
