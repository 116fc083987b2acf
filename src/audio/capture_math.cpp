/*
 * Averages interleaved samples to mono, sizes the resampler's input, and cuts a sample stream into
 * fixed-size chunks, carrying the remainder over between calls.
 */
#include "audio/capture_math.h"

#include <algorithm>

namespace tuvo::audio {

std::vector<float> mix_to_mono(std::span<const float> interleaved, size_t channels) {
  if (channels == 0) return {};
  if (channels == 1) return {interleaved.begin(), interleaved.end()};
  // Integer division drops an incomplete last frame: 7 samples in 2 channels make 3 frames.
  size_t frames = interleaved.size() / channels;
  std::vector<float> mono(frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0F;
    for (size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    mono[f] = sum / static_cast<float>(channels);
  }
  return mono;
}

size_t resampler_input_chunk(int rate) {
  // A fiftieth of the rate, but at least 64: 48,000 gives 960, while 2,000 gives 64 instead of 40.
  return static_cast<size_t>(std::max(rate / 50, 64));
}

std::vector<std::vector<float>> Rechunker::push(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  std::vector<std::vector<float>> chunks;
  size_t at = 0;
  // Needs chunk_ above 0, or the loop would not end. With chunk_ 4, ten samples give two chunks
  // and leave 2 for the next call.
  while (buffer_.size() - at >= chunk_) {
    chunks.emplace_back(buffer_.begin() + static_cast<std::ptrdiff_t>(at),
                        buffer_.begin() + static_cast<std::ptrdiff_t>(at + chunk_));
    at += chunk_;
  }
  // Erased once after the loop, so the remainder is shifted only once.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
  return chunks;
}

std::vector<float> Rechunker::take_rest() {
  std::vector<float> rest;
  // The swap gives away the storage too, which is why the buffer is reserved again.
  rest.swap(buffer_);
  buffer_.reserve(2 * chunk_);
  return rest;
}

}  // namespace tuvo::audio
