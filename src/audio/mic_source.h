#pragma once
// The microphone as an audio source: a capture thread opens the input device, and the device's
// samples become 16 kHz mono chunks of 1,600 samples in the capture queue until it is stopped.

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "audio/audio_source.h"
#include "audio/capture_math.h"
#include "audio/resampler.h"
#include "platform/pulse_audio.h"

namespace tuvo::audio {

inline constexpr auto kMicStartTimeout = std::chrono::seconds(5);

// Shared by the stream's data handler and the capture thread's flush.
struct CaptureState {
  std::mutex mutex;
  std::vector<float> pending;            // mono samples at the device rate, not yet resampled
  std::unique_ptr<Resampler> resampler;  // only when the device rate is not 16 kHz
  size_t input_chunk = 0;                // frames fed to the resampler at a time
  size_t frames_to_drop = 0;             // the resampler's delay, counted down
  Rechunker rechunker{1600};
  size_t channels = 1;
};

// Builds the state for a device rate and channel count; fails with "resampler: {}".
Result<std::unique_ptr<CaptureState>, AudioError> make_capture_state(int rate, size_t channels);
// The data handler: mixes, resamples and cuts what the device delivered, pushing whole chunks.
void on_input_data(CaptureState& state, std::span<const float> interleaved, AudioQueue& queue);
// After the stream stopped: what is still pending, drained from the resampler, then the short rest.
void flush_capture(CaptureState& state, AudioQueue& queue);

// The error a stream failure becomes; nothing for a failure that is harmless while running.
std::optional<AudioError> map_stream_error(const platform::pulse::StreamError& error);
void on_stream_error(AudioQueue& queue, const platform::pulse::StreamError& error);

class MicSource final : public AudioSource {
 public:
  explicit MicSource(std::optional<std::string> device_name) : device_name_(std::move(device_name)) {}
  ~MicSource() override;  // a running capture thread stops its stream and finishes by itself

  AudioStatus start(std::shared_ptr<AudioQueue> capture_queue) override;
  void stop() override;

 private:
  std::optional<std::string> device_name_;
  std::shared_ptr<std::promise<void>> stop_signal_;
  std::thread capture_thread_;
};

inline AudioStatus start_microphone(MicSource& source, std::shared_ptr<AudioQueue> queue) {
  return source.start(std::move(queue));
}
inline void stop_microphone(MicSource& source) {
  source.stop();
}

}  // namespace tuvo::audio
