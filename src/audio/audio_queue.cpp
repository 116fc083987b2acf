/*
 * Passes audio messages between threads through locked queues and copies them to subscribers. push
 * adds a message and wakes one thread waiting in pop. Each queue has its own lock; broadcast takes
 * the list's lock first and then each queue's in turn, so code holding a queue's lock must not
 * call into the list.
 */
#include "audio/audio_queue.h"

#include <algorithm>

#include "shell/log.h"

namespace tuvo::audio {

void AudioQueue::push(AudioMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<AudioChunk>(message)) {
      // Counted anew for each chunk, because the deque also holds errors and end marks and its
      // size would overstate the chunks.
      auto chunks = static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(), [](const AudioMessage& m) {
        return std::holds_alternative<AudioChunk>(m);
      }));
      // A capacity of 0 means no limit. The test also guarantees at least one chunk here, so
      // find_if cannot hand end() to erase.
      if (chunks >= capacity_ && capacity_ > 0) {
        auto oldest = std::find_if(messages_.begin(), messages_.end(),
                                   [](const AudioMessage& m) { return std::holds_alternative<AudioChunk>(m); });
        messages_.erase(oldest);
        uint64_t count = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
        // Warns at drop 1, 50, 100 and so on, so a long backlog does not flood the log.
        if (count == 1 || count % 50 == 0) {
          log::warn("app_lib::audio::queue", "audio backpressure: {} chunk(s) dropped so far", count);
        }
      }
    } else if (std::holds_alternative<AudioError>(message)) {
      // A failing device may report the same failure over and over; one unread error is enough.
      bool unread_error = std::any_of(messages_.begin(), messages_.end(),
                                      [](const AudioMessage& m) { return std::holds_alternative<AudioError>(m); });
      if (unread_error) return;
    }
    messages_.push_back(std::move(message));
  }
  // Notified after the lock is released, so the woken thread does not have to wait for it.
  ready_.notify_one();
}

std::optional<AudioMessage> AudioQueue::pop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // A single wait without a loop, so a spurious wake-up can give nullopt before `wait` has passed.
  // Callers must read nullopt as "nothing yet"; AudioEnd marks the end.
  if (messages_.empty()) ready_.wait_for(lock, wait);
  if (messages_.empty()) return std::nullopt;
  AudioMessage front = std::move(messages_.front());
  messages_.pop_front();
  return front;
}

size_t AudioQueue::size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

std::shared_ptr<AudioQueue> make_audio_queue(size_t capacity) {
  return std::make_shared<AudioQueue>(capacity);
}

void AudioSubscribers::add(std::shared_ptr<AudioQueue> queue) {
  std::lock_guard lock(mutex_);
  queues_.push_back(std::move(queue));
}

void AudioSubscribers::remove(const std::shared_ptr<AudioQueue>& queue) {
  std::lock_guard lock(mutex_);
  // Removes every entry for this queue, so one added twice is gone after a single call.
  std::erase(queues_, queue);
}

size_t AudioSubscribers::size() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

void AudioSubscribers::broadcast(const AudioMessage& message) {
  std::lock_guard lock(mutex_);
  // The list stays locked throughout, so once remove has returned, no broadcast is still pushing
  // to that queue.
  for (const auto& queue : queues_) queue->push(message);
}

}  // namespace tuvo::audio
