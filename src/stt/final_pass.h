#pragma once
// The final pass: the whole recording re-transcribed by Whisper, cut at quiet points into pieces
// of at most 25 s, under the user's time limit.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/session.h"
#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/invocation.h"
#include "stt/whisper.h"

namespace tuvo::stt {

inline constexpr size_t kMaxSegmentSamples = 400000;
inline constexpr size_t kMinFinalPassSamples = 4800;

struct Segment {
  size_t start = 0;
  size_t end = 0;  // exclusive
  bool operator==(const Segment&) const = default;
};

std::vector<Segment> split_into_segments(std::span<const float> samples);

struct FinalPassResult {
  std::optional<std::string> text;
  std::optional<std::string> notice;
  [[nodiscard]] Json to_json() const;
  bool operator==(const FinalPassResult&) const = default;
};

std::string make_timeout_notice();
std::string make_unavailable_notice();
std::string make_failed_notice();

using Transcriber = std::function<Result<std::string>(std::span<const float>)>;
using ProgressSink = std::function<void(size_t done, size_t total)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Steps from the start of the clock on: segments, progress, the time limit, the joined text.
FinalPassResult transcribe_segments(std::span<const float> samples, const Transcriber& transcribe,
                                    std::chrono::seconds limit, const ProgressSink& progress, const Clock& clock);

struct FinalPassState {
  std::mutex mutex;
  std::shared_ptr<WhisperRecognizer> recognizer;
};
std::shared_ptr<FinalPassState> make_final_pass_state();

// The blocking pass over the recording, which it always empties.
FinalPassResult run_final_pass(audio::Recording& recording, FinalPassState& state, std::chrono::seconds limit,
                               bool enabled, const ProgressSink& progress, const Clock& clock);

void emit_final_progress(shell::App& app, size_t done, size_t total);

void final_pass_run(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::stt
