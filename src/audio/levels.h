#pragma once
// What the session pump reports about the audio it passes on: the input level over windows of
// 1,066 samples, and a warning when nothing but silence arrives for 3 seconds.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_error.h"

namespace tuvo::audio {

inline constexpr size_t kLevelWindow = 1066;
inline constexpr size_t kSilenceWatchSamples = 48000;
inline constexpr float kSilenceMagnitude = 0.000001F;

class LevelMeter {
 public:
  // The levels of every window completed by these samples, in order; the window runs across calls.
  std::vector<float> feed(std::span<const float> samples);

 private:
  size_t count_ = 0;
  double sum_ = 0.0;
};

class SilenceWatch {
 public:
  explicit SilenceWatch(bool enabled) : finished_(!enabled) {}
  // The warning, once, when the watch sees its 3 seconds of silence.
  std::optional<AudioError> feed(std::span<const float> samples);
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  bool finished_;
  size_t silent_samples_ = 0;
};

AudioError silence_warning();

}  // namespace tuvo::audio
