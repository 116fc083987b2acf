/*
 * Converts one channel between sample rates with libsoxr. Creation builds two identical converters
 * and sends an impulse through one to measure the delay, leaving the other untouched for real
 * input. Feeding and draining share one loop, which tells them apart by a null input pointer.
 */
#include "audio/resampler.h"

#include <cmath>

#include "audio/soxr_library.h"
#include "base/format.h"

namespace tuvo::audio {

Result<soxr*> Resampler::make_handle(const SoxrLibrary& api, double input_rate, double output_rate) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = api.io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = api.quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = api.runtime_spec(1);  // no worker threads of its own
  soxr_t handle = api.create(input_rate, output_rate, 1, &error, &io, &quality, &runtime);
  // A handle returned together with an error is destroyed here, since no Resampler owns it yet.
  if (error != nullptr || handle == nullptr) {
    if (handle != nullptr) api.destroy(handle);
    return fail(error != nullptr ? std::string(error) : std::string("cannot create the resampler"));
  }
  return handle;
}

Result<std::unique_ptr<Resampler>> Resampler::create(double input_rate, double output_rate) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(input_rate > 0) || !(output_rate > 0) || !std::isfinite(input_rate)) {
    return fail(format("invalid sample rate {} Hz", input_rate));
  }
  auto api = load_soxr();
  if (!api) return Err{api.error()};
  auto handle = make_handle(**api, input_rate, output_rate);
  if (!handle) return Err{handle.error()};
  std::unique_ptr<Resampler> resampler(new Resampler(**api, *handle, input_rate, output_rate));

  // Measure the delay: one impulse, then half a second of silence, through a twin converter
  // fed in 20 ms pieces like the real input.
  auto probe_handle = make_handle(**api, input_rate, output_rate);
  // From here the early returns free the first handle through the Resampler that owns it.
  if (!probe_handle) return Err{probe_handle.error()};
  Resampler probe(**api, *probe_handle, input_rate, output_rate);
  // At 48,000 Hz a piece is 960 frames and the total 24,960, which makes 26 pieces.
  auto piece = static_cast<size_t>(std::max(64.0, std::floor(input_rate / 50)));
  auto total = static_cast<size_t>(input_rate / 2) + piece;
  std::vector<float> impulse(total, 0.0F);
  impulse[0] = 1.0F;
  std::vector<float> out;
  for (size_t at = 0; at < total; at += piece) {
    auto part = probe.process(std::span<const float>(impulse).subspan(at, std::min(piece, total - at)));
    if (!part) return Err{part.error()};
    out.insert(out.end(), part->begin(), part->end());
  }
  // The impulse went in at sample 0, so the index of its peak in the output is the delay itself.
  resampler->delay_ = impulse_peak(out);
  return resampler;
}

Resampler::~Resampler() {
  if (handle_ != nullptr) api_.destroy(handle_);
}

Result<std::vector<float>> Resampler::run(const float* input, size_t length) {
  std::vector<float> out;
  // Room for the expected output plus a margin: 960 frames from 48,000 to 16,000 Hz give 320 + 256
  // = 576.
  size_t capacity = static_cast<size_t>(std::ceil(static_cast<double>(length) * ratio())) + 256;
  std::vector<float> buffer(capacity);
  size_t consumed_total = 0;
  for (;;) {
    size_t consumed = 0;
    size_t produced = 0;
    // A null input tells libsoxr that the input has ended.
    const float* in = input == nullptr ? nullptr : input + consumed_total;
    size_t in_length = input == nullptr ? 0 : length - consumed_total;
    soxr_error_t error = api_.process(handle_, in, in_length, &consumed, buffer.data(), buffer.size(), &produced);
    if (error != nullptr) return fail(std::string(error));
    consumed_total += consumed;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
    bool input_left = input != nullptr && consumed_total < length;
    // A full buffer may mean more output is waiting, so the loop stops only when all input is
    // taken and the buffer was not filled.
    if (!input_left && produced < buffer.size()) break;
    // Without progress in either direction another round would repeat forever.
    if (produced == 0 && consumed == 0) break;
  }
  return out;
}

Result<std::vector<float>> Resampler::process(std::span<const float> input) {
  // Returns early because an empty span may have a null data pointer, which run() would take as
  // the end of input.
  if (input.empty()) return std::vector<float>{};
  return run(input.data(), input.size());
}

Result<std::vector<float>> Resampler::drain() {
  return run(nullptr, 0);
}

// The first of equal peaks wins: 0.1, -0.9, 0.9 gives 1. An empty or all-zero output gives 0.
size_t impulse_peak(std::span<const float> output) {
  size_t best = 0;
  float best_value = -1.0F;
  for (size_t i = 0; i < output.size(); ++i) {
    if (std::fabs(output[i]) > best_value) {
      best_value = std::fabs(output[i]);
      best = i;
    }
  }
  return best;
}

}  // namespace tuvo::audio
