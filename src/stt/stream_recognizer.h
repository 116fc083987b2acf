#pragma once
// The streaming recogniser of the live transcript: the loaded model, and the worker body that
// feeds it 16 kHz chunks and reports partial and final segments.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_queue.h"
#include "base/result.h"
#include "stt/model_files.h"
#include "stt/sherpa_api.h"

namespace tuvo::stt {

class StreamRecognizer {
 public:
  StreamRecognizer(const SherpaApi& api, const SherpaOnnxOnlineRecognizer* handle) : api_(api), handle_(handle) {}
  ~StreamRecognizer();
  StreamRecognizer(const StreamRecognizer&) = delete;
  StreamRecognizer& operator=(const StreamRecognizer&) = delete;
  [[nodiscard]] const SherpaApi& api() const { return api_; }
  [[nodiscard]] const SherpaOnnxOnlineRecognizer* handle() const { return handle_; }

 private:
  const SherpaApi& api_;
  const SherpaOnnxOnlineRecognizer* handle_;
};

// The configuration as the loader fills it; its texts point into the given strings.
SherpaOnnxOnlineRecognizerConfig make_online_config(const std::string& encoder, const std::string& decoder,
                                                    const std::string& joiner, const std::string& tokens,
                                                    int32_t debug);

Result<std::shared_ptr<StreamRecognizer>> load_online_recognizer(const std::filesystem::path& model_folder,
                                                                 int32_t debug = 0);

struct TranscriptEvent {
  enum class Kind { Partial, Final } kind = Kind::Partial;
  uint64_t id = 0;
  std::string text;
};
using TranscriptEmitter = std::function<void(const TranscriptEvent&)>;

struct WorkerStats {
  uint64_t finals = 0;
  std::vector<int64_t> partial_latencies_us;
};

// "12.3", or "n/a" without partials: the upper median in milliseconds.
std::string median_latency_text(std::vector<int64_t> latencies_us);

// One recogniser stream of a worker.
class LiveStream {
 public:
  static Result<std::unique_ptr<LiveStream>> open(std::shared_ptr<StreamRecognizer> recognizer);
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  // One chunk through the recogniser; fails when the engine does.
  Status feed(std::span<const float> samples, WorkerStats& stats, const TranscriptEmitter& emit);
  // The last segment, after a second of silence and the end of input.
  Status flush(WorkerStats& stats, const TranscriptEmitter& emit);

 private:
  LiveStream(std::shared_ptr<StreamRecognizer> recognizer, const SherpaOnnxOnlineStream* stream)
      : recognizer_(std::move(recognizer)), stream_(stream) {}
  Status decode_ready();
  std::string current_text();
  void send_final(const std::string& tidied, WorkerStats& stats, const TranscriptEmitter& emit);

  std::shared_ptr<StreamRecognizer> recognizer_;
  const SherpaOnnxOnlineStream* stream_;
  uint64_t next_final_id_ = 0;
  std::string last_partial_;
};

// The body of the worker thread. A set stop flag makes it transcribe what is already queued and
// end, however much audio keeps arriving.
void run_stt_stream(const std::shared_ptr<audio::AudioQueue>& queue, std::shared_ptr<StreamRecognizer> recognizer,
                    const std::shared_ptr<std::atomic<bool>>& stop, const TranscriptEmitter& emit);

// The text member of a result in JSON, or empty text.
std::string result_text(const char* json);

}  // namespace tuvo::stt
