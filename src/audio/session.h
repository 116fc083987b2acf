#pragma once
// One recording from start to stop: the source, the pump thread that drains its capture queue
// into the recording, reports levels and silence, and copies every message to the subscribers.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_queue.h"
#include "audio/audio_source.h"

namespace tuvo::audio {

// The session's sink for reports.
class AudioEvents {
 public:
  virtual ~AudioEvents() = default;
  virtual void level(float rms) = 0;
  virtual void error(const AudioError& error) = 0;
};

// 16 kHz mono samples gathered since the last clear or final pass.
struct Recording {
  std::mutex mutex;
  std::vector<float> samples;
};

struct AudioSession {
  std::unique_ptr<AudioSource> source;
  std::shared_ptr<AudioSubscribers> subscribers;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};

struct AudioState {
  AudioState();
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;
  ~AudioState();  // stops a running session

  std::shared_ptr<Recording> recording;
  std::mutex session_mutex;
  std::unique_ptr<AudioSession> session;
};

std::shared_ptr<AudioState> make_audio_state();

struct PumpOptions {
  std::shared_ptr<AudioQueue> capture;
  std::shared_ptr<Recording> recording;
  std::shared_ptr<AudioEvents> events;
  std::shared_ptr<AudioSubscribers> subscribers;
  std::shared_ptr<std::atomic<bool>> stop;
  bool silence_watch = false;
};

// The body of the pump thread; returns when the source ends or fails, or when stopped.
void run_audio_session(const PumpOptions& options);

// Stops the running session, if any, and joins its pump. Takes the session lock.
void stop_audio_session(AudioState& state);
// The same with the session lock already held by the caller.
void stop_audio_session_locked(AudioState& state);

// Starts `source` and the pump; with the session lock held by the caller. A failure leaves no session.
AudioStatus start_audio_session_locked(AudioState& state, std::unique_ptr<AudioSource> source,
                                       std::shared_ptr<AudioEvents> events, bool silence_watch);

// A queue that receives the running session's messages from now on.
struct AudioSubscription {
  std::shared_ptr<AudioQueue> queue;
  std::shared_ptr<AudioSubscribers> list;  // to leave it again
  void leave() const {
    if (list && queue) list->remove(queue);
  }
};
// Nothing when no session is running.
std::optional<AudioSubscription> subscribe_to_session(AudioState& state, size_t capacity);

// Moves every recorded sample out, leaving the recording empty.
std::vector<float> take_recording(Recording& recording);

}  // namespace tuvo::audio
