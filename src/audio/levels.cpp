/*
 * Computes RMS levels and detects initial silence, both as running totals that carry over from one
 * block of samples to the next.
 */
#include "audio/levels.h"

#include <cmath>

namespace tuvo::audio {

std::vector<float> LevelMeter::feed(std::span<const float> samples) {
  std::vector<float> levels;
  for (float x : samples) {
    double v = x;
    sum_ += v * v;
    // A first block of 1,600 samples yields one level and leaves 534 samples; a second makes
    // 2,134, yielding two and leaving 2.
    if (++count_ == kLevelWindow) {
      levels.push_back(static_cast<float>(std::sqrt(sum_ / static_cast<double>(kLevelWindow))));
      count_ = 0;
      sum_ = 0.0;
    }
  }
  return levels;
}

std::optional<AudioError> SilenceWatch::feed(std::span<const float> samples) {
  if (finished_) return std::nullopt;
  for (float x : samples) {
    // One sample above the threshold ends the watch for good.
    if (std::fabs(x) > kSilenceMagnitude) {
      finished_ = true;
      return std::nullopt;
    }
  }
  silent_samples_ += samples.size();
  if (silent_samples_ < kSilenceWatchSamples) return std::nullopt;
  finished_ = true;
  return silence_warning();
}

AudioError silence_warning() {
  return {AudioErrorKind::ProbablePermissionDenied,
          "No sound was heard for 3 seconds. Tuvo probably does not have microphone permission (or the "
          "microphone is muted). Check your system's microphone privacy settings."};
}

}  // namespace tuvo::audio
