#pragma once
// The live transcript's managed state: the current worker and the loaded streaming model.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/session.h"
#include "stt/stream_recognizer.h"

namespace tuvo::stt {

struct SttWorker {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};

struct SttState {
  SttState() = default;
  SttState(const SttState&) = delete;
  SttState& operator=(const SttState&) = delete;
  ~SttState();  // stops and joins a running worker

  std::mutex start_mutex;  // one start at a time
  std::mutex worker_mutex;
  std::unique_ptr<SttWorker> worker;
  std::mutex recognizer_mutex;
  std::shared_ptr<StreamRecognizer> recognizer;
};

std::shared_ptr<SttState> make_stt_state();

// What stt_start does, for a given emitter; fails with the text the command answers.
Status start_stt(audio::AudioState& audio, SttState& stt, TranscriptEmitter emit);
// Stops the current worker, if any, and waits for it.
void stop_stt(SttState& stt);

}  // namespace tuvo::stt
