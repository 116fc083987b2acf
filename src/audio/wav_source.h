#pragma once
// Plays a prepared WAV file (16 kHz mono, float or 16-bit samples) into the capture queue at the
// pace of a live microphone: one 1,600-sample chunk every 100 ms.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_source.h"
#include "base/result.h"

namespace tuvo::audio {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Suspends the calling thread for the whole duration.
class ThreadSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds duration) override;
};

inline constexpr size_t kChunkSamples = 1600;
// The longest file played: one hour (230 MB as float samples, held whole and once more while
// cut into chunks). A test recording lasts seconds and a dictated prompt minutes.
inline constexpr uint64_t kMaxWavSamples = uint64_t{16000} * 60 * 60;
inline constexpr auto kWavChunkInterval = std::chrono::milliseconds(100);

// The whole file as float samples, checked against the capture format.
Result<std::vector<float>, AudioError> read_wav_samples(const std::filesystem::path& path);
// Cuts samples into 1,600-sample chunks; the last holds the rest.
std::vector<std::vector<float>> cut_into_chunks(std::vector<float> samples, size_t chunk = kChunkSamples);

class WavFileSource final : public AudioSource {
 public:
  WavFileSource(std::filesystem::path path, std::shared_ptr<Sleeper> sleeper,
                std::shared_ptr<std::atomic<bool>> cancel);
  ~WavFileSource() override;  // a feeder still running finishes by itself

  AudioStatus start(std::shared_ptr<AudioQueue> capture_queue) override;
  void stop() override;

 private:
  std::filesystem::path path_;
  std::shared_ptr<Sleeper> sleeper_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::thread feeder_;
};

void feed_wav_chunks(std::vector<std::vector<float>> chunks, const std::shared_ptr<std::atomic<bool>>& cancel,
                     const std::shared_ptr<AudioQueue>& queue, const std::shared_ptr<Sleeper>& sleeper);

}  // namespace tuvo::audio
