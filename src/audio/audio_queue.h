#pragma once
// The hand-over of audio between threads: a bounded FIFO of chunks, errors and the end mark.
// A producer never waits: when the queue holds its capacity of chunks the oldest chunk gives
// way. Errors and the end mark are never dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "audio/audio_error.h"

namespace tuvo::audio {

inline constexpr size_t kCaptureQueueCapacity = 50;
inline constexpr size_t kSubscriberQueueCapacity = 1200;
inline constexpr size_t kPromptQueueCapacity = 4;
inline constexpr auto kPopWait = std::chrono::milliseconds(50);

// 16 kHz mono samples, normally 1,600 of them.
struct AudioChunk {
  std::vector<float> samples;
};
struct AudioEnd {};

using AudioMessage = std::variant<AudioChunk, AudioError, AudioEnd>;

class AudioQueue {
 public:
  explicit AudioQueue(size_t capacity) : capacity_(capacity) {}

  void push(AudioMessage message);
  // The front message; waits once, at most `wait`, when the queue is empty.
  std::optional<AudioMessage> pop(std::chrono::milliseconds wait = kPopWait);

  [[nodiscard]] size_t capacity() const { return capacity_; }
  [[nodiscard]] uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  [[nodiscard]] size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<AudioMessage> messages_;
  size_t capacity_;
  std::atomic<uint64_t> dropped_{0};
};

std::shared_ptr<AudioQueue> make_audio_queue(size_t capacity);
inline void push_audio(AudioQueue& queue, AudioMessage message) {
  queue.push(std::move(message));
}
inline std::optional<AudioMessage> pop_audio(AudioQueue& queue) {
  return queue.pop();
}

// The queues that receive copies of a session's messages.
class AudioSubscribers {
 public:
  void add(std::shared_ptr<AudioQueue> queue);
  void remove(const std::shared_ptr<AudioQueue>& queue);
  [[nodiscard]] size_t size() const;
  // A copy of the message into every queue, in list order, under the list's lock.
  void broadcast(const AudioMessage& message);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<AudioQueue>> queues_;
};

inline void broadcast_audio(AudioSubscribers& subscribers, const AudioMessage& message) {
  subscribers.broadcast(message);
}

}  // namespace tuvo::audio
