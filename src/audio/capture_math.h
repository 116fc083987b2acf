#pragma once
// The arithmetic of turning what a sound device delivers into 16 kHz mono chunks.

#include <cstddef>
#include <span>
#include <vector>

namespace tuvo::audio {

inline constexpr int kTargetRate = 16000;

// Each complete interleaved frame becomes the mean of its samples; a trailing partial frame is ignored.
std::vector<float> mix_to_mono(std::span<const float> interleaved, size_t channels);

// 20 ms of input, at least 64 frames: the piece the resampler is fed at a time.
size_t resampler_input_chunk(int rate);

// Collects samples and hands them out in chunks of a fixed size.
class Rechunker {
 public:
  explicit Rechunker(size_t chunk = 1600) : chunk_(chunk) { buffer_.reserve(2 * chunk); }
  std::vector<std::vector<float>> push(std::span<const float> samples);
  // What is left (fewer than a chunk), emptied; an empty vector when nothing is left.
  std::vector<float> take_rest();
  [[nodiscard]] size_t buffered() const { return buffer_.size(); }

 private:
  size_t chunk_;
  std::vector<float> buffer_;
};

}  // namespace tuvo::audio
