#pragma once
// A streaming sample-rate converter (libsoxr, opened when the first one is made) for one channel,
// with its real output delay measured once by passing an impulse through an identical converter.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

struct soxr;

namespace tuvo::audio {

struct SoxrLibrary;

class Resampler {
 public:
  // Fails with the converter's own description (for instance for a rate of 0), or with why
  // libsoxr could not be opened.
  static Result<std::unique_ptr<Resampler>> create(double input_rate, double output_rate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // The output these input samples complete, delay included.
  Result<std::vector<float>> process(std::span<const float> input);
  // Everything still held inside the converter; no more input may follow.
  Result<std::vector<float>> drain();
  // The number of leading output frames that come before the first input sample's position.
  [[nodiscard]] size_t delay() const { return delay_; }
  [[nodiscard]] double ratio() const { return output_rate_ / input_rate_; }

 private:
  Resampler(const SoxrLibrary& api, soxr* handle, double input_rate, double output_rate)
      : api_(api), handle_(handle), input_rate_(input_rate), output_rate_(output_rate) {}
  static Result<soxr*> make_handle(const SoxrLibrary& api, double input_rate, double output_rate);
  Result<std::vector<float>> run(const float* input, size_t length);

  const SoxrLibrary& api_;
  soxr* handle_;
  double input_rate_;
  double output_rate_;
  size_t delay_ = 0;
};

// The position of the largest magnitude: where an impulse at input sample 0 comes out.
size_t impulse_peak(std::span<const float> output);

}  // namespace tuvo::audio
