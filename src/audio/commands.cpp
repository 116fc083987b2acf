/*
 * Answers the page's recording requests, each through its call's responder. Starting, stopping and
 * clearing fetch the shared AudioState first and work on its session and recording. A start
 * replaces the running session under one lock, with samples coming from a test file or the
 * microphone.
 */
#include "audio/commands.h"

#include <cstdlib>

#include "audio/app_events.h"
#include "audio/device_list.h"
#include "audio/mic_permission.h"
#include "audio/mic_source.h"
#include "audio/session.h"
#include "audio/settings_access.h"
#include "audio/wav_source.h"
#include "shell/command_args.h"
#include "shell/log.h"

namespace tuvo::audio {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::commands";

// Rejects the call itself when the state is absent, so a caller that gets null must return without
// answering again.
std::shared_ptr<AudioState> audio_state(shell::App& app, shell::Invocation& call) {
  auto state = shell::require_state<AudioState>(app, "AudioState");
  if (!state) {
    call.responder.reject(state.error());
    return nullptr;
  }
  return *state;
}

}  // namespace

void audio_start(shell::App& app, shell::Invocation& call) {
  auto state = audio_state(app, call);
  if (!state) return;
  // Held from stopping the old session to storing the new one, so a second start cannot slip in
  // between. Use only the _locked functions below, since stop_audio_session would take this mutex
  // again.
  std::lock_guard lock(state->session_mutex);
  stop_audio_session_locked(*state);

  std::unique_ptr<AudioSource> source;
  bool silence_watch = false;
  if (const char* file = std::getenv(kAudioFileVariable); file != nullptr) {
    log::info(kTarget, "recording from a test file ({} is set)", kAudioFileVariable);
    source = std::make_unique<WavFileSource>(file, std::make_shared<ThreadSleeper>(),
                                             std::make_shared<std::atomic<bool>>(false));
  } else {
    MicPermission permission = read_mic_permission();
    log::info(kTarget, "microphone permission: {}", permission_name(permission));
    auto effect = permission_effect(permission);
    // The old session is already stopped here, so a refused start leaves no session running.
    if (effect.refusal) {
      call.responder.reject(to_json(*effect.refusal));
      return;
    }
    silence_watch = effect.silence_watch;
    std::optional<std::string> device;
    // With no readable settings the device stays unset, and the source picks the default one.
    if (auto settings = read_recording_settings(app)) device = settings->microphone_device;
    source = std::make_unique<MicSource>(device);
  }

  auto started =
      start_audio_session_locked(*state, std::move(source), std::make_shared<AppAudioEvents>(app), silence_watch);
  if (!started) {
    log::warn(kTarget, "the recording did not start: {}", started.error().message);
    call.responder.reject(to_json(started.error()));
    return;
  }
  call.responder.resolve(nullptr);
}

void audio_stop(shell::App& app, shell::Invocation& call) {
  auto state = audio_state(app, call);
  if (!state) return;
  stop_audio_session(*state);
  call.responder.resolve(nullptr);
}

void audio_clear(shell::App& app, shell::Invocation& call) {
  auto state = audio_state(app, call);
  if (!state) return;
  stop_audio_session(*state);
  {
    std::lock_guard lock(state->recording->mutex);
    // Swapping with a temporary gives the memory back; clear() would keep the capacity of a long
    // recording.
    std::vector<float>().swap(state->recording->samples);
  }
  call.responder.resolve(nullptr);
}

void audio_list_devices(shell::App& /*app*/, shell::Invocation& call) {
  Json out = Json::array();
  for (const auto& device : list_input_devices()) {
    Json entry = Json::object();
    entry["name"] = device.name;
    entry["is_default"] = device.is_default;
    out.push_back(std::move(entry));
  }
  call.responder.resolve(out);
}

void mic_permission_status(shell::App& /*app*/, shell::Invocation& call) {
  call.responder.resolve(std::string(permission_status_text(read_mic_permission())));
}

// Any status other than Unknown is answered without opening the device.
std::string request_mic_access(AudioSource& microphone) {
  MicPermission status = read_mic_permission();
  if (status != MicPermission::Unknown) return std::string(permission_status_text(status));
  const bool started = microphone.start(make_audio_queue(kPromptQueueCapacity)).ok();
  // Read while the microphone is still open, before the stop below.
  status = read_mic_permission();
  if (started) microphone.stop();
  return std::string(permission_status_text(status));
}

// Waits for the device to open, up to kMicStartTimeout, before it answers.
void mic_request_permission(shell::App& /*app*/, shell::Invocation& call) {
  MicSource microphone(std::nullopt);
  call.responder.resolve(request_mic_access(microphone));
}

}  // namespace tuvo::audio
