// Prints what the speech pipeline costs against the raw engine, on the generated test models:
// the live pipeline per second of audio, the final pass per segment set, and the capture path's
// CPU for 48 kHz stereo input. Not a test: it asserts nothing.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <numbers>

#include "audio/mic_source.h"
#include "audio/wav_source.h"
#include "models/install.h"
#include "stt/final_pass.h"
#include "stt/stream_recognizer.h"
#include "stt/whisper.h"
#include "support/speech_models/speech_models.h"
#include "support/temp_dir.h"

using namespace tuvo;

namespace {

// The steady clock never jumps when the system time is set, so differences between two readings
// stay valid.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the whole process, summed over its threads. Time spent waiting does not count,
// unlike in seconds_since.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Appends whole tone and silence pairs until the length reaches seconds * 16000, which is 960000
// samples for 60 s. The result can run past that length but never falls short of it.
std::vector<float> speech_pattern(double seconds) {
  std::vector<float> samples;
  while (static_cast<double>(samples.size()) < seconds * 16000) {
    test::append_tone(samples, 1.0);
    test::append_silence(samples, 1.5);
  }
  return samples;
}

}  // namespace

// Generates and loads the models first, outside all timings, then measures the live pipeline, the
// final pass and the capture path in turn. A non-zero exit means that setup failed, not that
// something was slow.
int main() {
  test::TempDir dir;
  auto models = dir.path() / "models";
  if (auto made = test::generate_speech_models(models); !made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  auto stream_model = stt::load_online_recognizer(models / "stt-stream-zipformer-en-20m");
  auto whisper_model = stt::load_whisper_recognizer(models / "stt-final-whisper-tiny-en");
  if (!stream_model || !whisper_model) return 1;

  const double audio_seconds = 60;
  auto samples = speech_pattern(audio_seconds);

  // Live pipeline: queue, worker loop, tidy text and events, against the engine alone.
  auto queue = audio::make_audio_queue(100000);
  // The queue is filled before the clock starts, so the run measures processing speed and not the
  // pace at which audio would arrive.
  for (auto& chunk : audio::cut_into_chunks(samples)) queue->push(audio::AudioChunk{std::move(chunk)});
  // The stop flag passed below is never set, so this end marker is what tells the run that the
  // input is over.
  queue->push(audio::AudioEnd{});
  size_t events = 0;
  auto start = std::chrono::steady_clock::now();
  stt::run_stt_stream(queue, *stream_model, std::make_shared<std::atomic<bool>>(false),
                      [&](const stt::TranscriptEvent&) { ++events; });
  double pipeline = seconds_since(start);

  start = std::chrono::steady_clock::now();
  const auto* recognizer = (*stream_model)->handle();
  const auto& api = (*stream_model)->api();
  const auto* stream = api.CreateOnlineStream(recognizer);
  // Feeds 1600 samples, or 0.1 s, at a time. The last piece may be shorter: 4000 samples would go
  // in as 1600, 1600 and 800.
  for (size_t at = 0; at < samples.size(); at += 1600) {
    auto n = static_cast<int32_t>(std::min<size_t>(1600, samples.size() - at));
    api.OnlineStreamAcceptWaveform(stream, 16000, samples.data() + at, n);
    while (api.IsOnlineStreamReady(recognizer, stream) != 0) api.DecodeOnlineStream(recognizer, stream);
    // Resetting at an endpoint lets the next utterance start from a fresh decoder state. The
    // recognised text is never fetched here, so that cost shows up only on the pipeline's side.
    if (api.OnlineStreamIsEndpoint(recognizer, stream) != 0) api.OnlineStreamReset(recognizer, stream);
  }
  api.DestroyOnlineStream(stream);
  double raw = seconds_since(start);
  std::printf("live pipeline: %.3f ms per second of audio, raw engine %.3f ms, ratio %.2f (%zu events)\n",
              pipeline * 1000 / audio_seconds, raw * 1000 / audio_seconds, pipeline / raw, events);

  // Final pass over the same audio, against decoding its segments directly.
  start = std::chrono::steady_clock::now();
  // The limit of 600 s leaves ample room, so a slow machine is less likely to end the pass early
  // and spoil the comparison.
  auto result = stt::transcribe_segments(
      samples, [&](std::span<const float> piece) { return stt::transcribe_with_whisper(**whisper_model, piece); },
      std::chrono::seconds(600), [](size_t, size_t) {}, [] { return std::chrono::steady_clock::now(); });
  double pass = seconds_since(start);
  start = std::chrono::steady_clock::now();
  const auto& offline_api = (*whisper_model)->api();
  // Uses the same splitting function, inside the timed part, and gives each segment its own
  // offline stream, destroyed before the next is made. The text is not read back.
  for (const auto& segment : stt::split_into_segments(samples)) {
    const auto* offline = offline_api.CreateOfflineStream((*whisper_model)->handle());
    offline_api.AcceptWaveformOffline(offline, 16000, samples.data() + segment.start,
                                      static_cast<int32_t>(segment.end - segment.start));
    offline_api.DecodeOfflineStream((*whisper_model)->handle(), offline);
    offline_api.DestroyOfflineStream(offline);
  }
  double raw_pass = seconds_since(start);
  // The closing "no text" marks a pass that gave no transcript, whose ratio should not be compared
  // with others.
  std::printf("final pass: %.1f ms for %.0f s of audio, raw offline decoding %.1f ms, ratio %.2f (%s)\n", pass * 1000,
              audio_seconds, raw_pass * 1000, pass / raw_pass, result.text ? "text" : "no text");

  // Capture path: mixing, resampling and cutting 48 kHz stereo delivered in 20 ms buffers.
  auto state = audio::make_capture_state(48000, 2);
  if (!state) return 1;
  // 960 frames are 20 ms at 48 kHz. The samples are interleaved, so frame i fills places 2 * i and
  // 2 * i + 1.
  std::vector<float> buffer(960UL * 2);
  for (size_t i = 0; i < 960; ++i) {
    buffer[2 * i] = buffer[2 * i + 1] =
        static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 48000.0));
  }
  // Nothing takes from this queue during the loop, so everything the capture path pushes piles up
  // in it.
  audio::AudioQueue sink(1000000);
  double cpu_start = cpu_seconds();
  // 50 buffers of 20 ms make one second, so the 30000 calls stand for 600 s of input. That is why
  // the figures below divide by 600: 1.2 s of CPU would print as 2.000 ms per second and 0.200%.
  for (int i = 0; i < 50 * 600; ++i) audio::on_input_data(**state, buffer, sink);
  double cpu = cpu_seconds() - cpu_start;
  std::printf("capture path: %.3f ms of CPU per second of 48 kHz stereo input (%.3f%% of one core)\n", cpu * 1000 / 600,
              cpu / 600 * 100);
  return 0;
}
