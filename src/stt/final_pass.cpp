/*
 * Turns a finished recording into one text. final_pass_run reads the settings and hands over to
 * run_final_pass, which empties the recording and gets the cached recognizer; transcribe_segments
 * then runs the pieces from split_into_segments through it in order. A result carries a text, or a
 * notice saying why the live transcript stays, or neither when there was nothing to do or nothing
 * was said. The mutex in FinalPassState covers only the recognizer pointer, not loading or
 * transcribing.
 */
#include "stt/final_pass.h"

#include <algorithm>
#include <cmath>

#include "audio/settings_access.h"
#include "models/install.h"
#include "shell/command_args.h"
#include "shell/log.h"
#include "stt/model_files.h"

namespace tuvo::stt {
namespace {

constexpr std::string_view kTarget = "app_lib::stt::final_pass";
// 20 ms at 16000 samples per second, the rate the closing log line divides by.
constexpr size_t kFrame = 320;
// 15 frames of 20 ms, so a pause must last 0.3 s to be a cutting point.
constexpr size_t kMinPauseFrames = 15;
constexpr float kSoundMagnitude = 0.0001F;

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return "";
  auto end = text.find_last_not_of(kSpace);
  return std::string(text.substr(begin, end - begin + 1));
}

// NaN is tested by name because its comparison with the threshold is false and would make it pass
// for silence.
bool has_sound(std::span<const float> samples) {
  return std::any_of(samples.begin(), samples.end(),
                     [](float x) { return std::isnan(x) || std::fabs(x) >= kSoundMagnitude; });
}

int64_t elapsed_ms(const Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock() - start).count();
}

// The lock is released while the model loads, so two first calls may both load one; the later
// store wins and each caller keeps its own alive. A failure is not cached, so the next pass tries
// again.
Result<std::shared_ptr<WhisperRecognizer>> whisper_for_pass(FinalPassState& state) {
  {
    std::lock_guard lock(state.mutex);
    if (state.recognizer) return state.recognizer;
  }
  auto models_dir = models::resolve_models_dir();
  if (!models_dir) return Err{models_dir.error()};
  auto id = choose_installed_model(*models_dir, kWhisperModelIds);
  if (!id) return fail("no Whisper model is installed");
  auto loaded = load_whisper_recognizer(*models_dir / std::string(*id));
  if (!loaded) return loaded;
  std::lock_guard lock(state.mutex);
  state.recognizer = *loaded;
  return loaded;
}

}  // namespace

// The segments follow each other without gaps and cover all samples; empty input gives the single
// segment {0, 0}.
std::vector<Segment> split_into_segments(std::span<const float> samples) {
  const size_t n = samples.size();
  if (n <= kMaxSegmentSamples) return {{0, n}};

  // Rounds up so that a partial last frame counts: 400001 samples make 1251 frames, the last
  // holding one sample.
  size_t frames = (n + kFrame - 1) / kFrame;
  std::vector<float> levels(frames);
  float peak = 0.0F;
  for (size_t i = 0; i < frames; ++i) {
    size_t from = i * kFrame;
    size_t to = std::min(from + kFrame, n);
    float sum = 0.0F;
    for (size_t k = from; k < to; ++k) sum += samples[k] * samples[k];
    levels[i] = std::sqrt(sum / static_cast<float>(to - from));
    // A NaN level stays out of the peak, and since it never compares below the threshold, its
    // frame is never quiet.
    if (!std::isnan(levels[i])) peak = std::max(peak, levels[i]);
  }
  // Quiet is relative to the loudest frame, with a floor for faint recordings: a peak of 0.5 gives
  // 0.03, a peak of 0.05 gives 0.004 instead of 0.003.
  const float threshold = std::max(0.06F * peak, 0.004F);
  auto quiet = [&](size_t frame) { return levels[frame] < threshold; };

  std::vector<Segment> segments;
  size_t start = 0;
  do {
    // Only the second half of the longest allowed segment is searched, frames 625 to 1249 for the
    // first one, so a pause cannot produce a very short segment.
    size_t window_begin = (start + kMaxSegmentSamples / 2) / kFrame;
    size_t window_end = std::min((start + kMaxSegmentSamples) / kFrame, frames);
    std::optional<size_t> cut;
    size_t f = window_begin;
    while (f < window_end) {
      if (!quiet(f)) {
        ++f;
        continue;
      }
      size_t a = f;
      while (f < window_end && quiet(f)) ++f;
      // A later pause overwrites an earlier one, which keeps segments long. Quiet frames 1000 to
      // 1019 give a cut in their middle, 1010 * 320 = 323200.
      if (f - a >= kMinPauseFrames) cut = (a + f) / 2 * kFrame;
    }
    // Without a long enough pause the cut falls at the full 400000 samples, even inside a word.
    size_t end = std::min(cut.value_or(start + kMaxSegmentSamples), n);
    segments.push_back({start, end});
    start = end;
  } while (n - start > kMaxSegmentSamples);
  segments.push_back({start, n});
  return segments;
}

Json FinalPassResult::to_json() const {
  Json out = Json::object();
  out["text"] = text ? Json(*text) : Json(nullptr);
  out["notice"] = notice ? Json(*notice) : Json(nullptr);
  return out;
}

std::string make_timeout_notice() {
  return "Polishing the transcript took too long, so the live transcript was kept.";
}
std::string make_unavailable_notice() {
  return "The accuracy model is not available, so the live transcript was kept.";
}
std::string make_failed_notice() {
  return "Polishing the transcript failed, so the live transcript was kept.";
}

FinalPassResult transcribe_segments(std::span<const float> samples, const Transcriber& transcribe,
                                    std::chrono::seconds limit, const ProgressSink& progress, const Clock& clock) {
  const auto start = clock();
  // Checked between segments only: a running transcription is not interrupted, and a timeout
  // discards the texts gathered so far.
  auto timed_out = [&] { return clock() - start > limit; };
  auto timeout = [&] {
    log::warn(kTarget, "final pass timed out after {} ms", elapsed_ms(clock, start));
    return FinalPassResult{std::nullopt, make_timeout_notice()};
  };

  auto segments = split_into_segments(samples);
  progress(0, segments.size());
  std::vector<std::string> texts;
  size_t done = 0;
  for (const auto& segment : segments) {
    if (timed_out()) return timeout();
    // Silent pieces count too, so the progress reaches the total.
    ++done;
    auto piece = samples.subspan(segment.start, segment.end - segment.start);
    if (has_sound(piece)) {
      auto text = transcribe(piece);
      if (!text) {
        log::warn(kTarget, "final pass failed: {}", text.error());
        return {std::nullopt, make_failed_notice()};
      }
      if (auto trimmed = trim(*text); !trimmed.empty()) texts.push_back(std::move(trimmed));
    }
    progress(done, segments.size());
  }
  // Catches a last segment that itself ran past the limit.
  if (timed_out()) return timeout();

  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += texts[i];
  }
  if (joined.empty()) return {};
  log::info(kTarget, "final pass finished in {} ms ({} s of audio)", elapsed_ms(clock, start), samples.size() / 16000);
  return {std::move(joined), std::nullopt};
}

std::shared_ptr<FinalPassState> make_final_pass_state() {
  return std::make_shared<FinalPassState>();
}

FinalPassResult run_final_pass(audio::Recording& recording, FinalPassState& state, std::chrono::seconds limit,
                               bool enabled, const ProgressSink& progress, const Clock& clock) {
  // Taken before the test for an enabled pass, so a disabled one leaves no audio behind either.
  std::vector<float> samples = audio::take_recording(recording);
  if (!enabled || samples.size() < kMinFinalPassSamples) return {};
  auto recognizer = whisper_for_pass(state);
  if (!recognizer) {
    log::warn(kTarget, "final pass unavailable: {}", recognizer.error());
    return {std::nullopt, make_unavailable_notice()};
  }
  auto whisper = *recognizer;
  return transcribe_segments(
      samples, [&](std::span<const float> piece) { return transcribe_with_whisper(*whisper, piece); }, limit, progress,
      clock);
}

void emit_final_progress(shell::App& app, size_t done, size_t total) {
  Json payload = Json::object();
  payload["done"] = done;
  payload["total"] = total;
  (void)app.emit("stt:final-progress", payload);
}

void final_pass_run(shell::App& app, shell::Invocation& call) {
  auto audio = shell::require_state<audio::AudioState>(app, "AudioState");
  if (!audio) return call.responder.reject(audio.error());
  auto state = shell::require_state<FinalPassState>(app, "FinalPassState");
  if (!state) return call.responder.reject(state.error());
  auto settings = audio::read_recording_settings(app).value_or(audio::RecordingSettings{});
  try {
    auto result = run_final_pass(
        *(*audio)->recording, **state, std::chrono::seconds(settings.final_pass_timeout_seconds),
        settings.final_pass_enabled, [&app](size_t done, size_t total) { emit_final_progress(app, done, total); },
        [] { return std::chrono::steady_clock::now(); });
    // Timeouts and failed transcriptions also resolve, with a notice; rejection is left to missing
    // state and exceptions.
    call.responder.resolve(result.to_json());
  } catch (const std::exception& e) {
    call.responder.reject(format("final pass task failed: {}", e.what()));
  }
}

}  // namespace tuvo::stt
