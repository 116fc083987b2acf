/*
 * Checks the queue that carries audio messages between threads, and the subscriber list that
 * copies one message into several such queues. Chunks count against the capacity, and the oldest
 * gives way when a new one finds the queue full; errors and the end mark stay whatever the fill.
 * Chunks carry a marker value, so a test can tell which ones survived and in what order.
 */
#include "audio/audio_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/log.h"

namespace tuvo::audio {
namespace {

AudioChunk chunk_of(float marker) {
  return AudioChunk{std::vector<float>(4, marker)};
}

float marker_of(const AudioMessage& message) {
  return std::get<AudioChunk>(message).samples.at(0);
}

// Keeps the queue's log lines only. The sink captures this object's address, so it is removed in
// the destructor, before lines is gone.
struct LogCapture {
  LogCapture() {
    id = log::add_sink([this](log::Level, std::string_view target, std::string_view message) {
      if (target == "app_lib::audio::queue") lines.emplace_back(message);
    });
  }
  ~LogCapture() { log::remove_sink(id); }
  int id;
  std::vector<std::string> lines;
};

TEST(AudioQueue, FullQueueDropsTheOldestChunkAndWarnsAtFirstAndEveryFiftiethDrop) {
  LogCapture logs;
  AudioQueue queue(kCaptureQueueCapacity);
  // Fifty chunks fill kCaptureQueueCapacity exactly, so the next push is the first to drop one.
  for (int i = 0; i < 50; ++i) queue.push(chunk_of(static_cast<float>(i)));
  EXPECT_EQ(queue.dropped(), 0U);
  queue.push(chunk_of(50));
  EXPECT_EQ(queue.size(), 50U);
  EXPECT_EQ(queue.dropped(), 1U);
  ASSERT_EQ(logs.lines.size(), 1U);
  EXPECT_EQ(logs.lines[0], "audio backpressure: 1 chunk(s) dropped so far");
  // Each push into the full queue drops one chunk: 1 + 99 = 100 drops, with warnings at 1, 50 and
  // 100.
  for (int i = 0; i < 99; ++i) queue.push(chunk_of(100));
  EXPECT_EQ(queue.dropped(), 100U);
  ASSERT_EQ(logs.lines.size(), 3U);
  EXPECT_EQ(logs.lines[1], "audio backpressure: 50 chunk(s) dropped so far");
  EXPECT_EQ(logs.lines[2], "audio backpressure: 100 chunk(s) dropped so far");
}

TEST(AudioQueue, EndAndErrorAreNeverDroppedNorCounted) {
  AudioQueue queue(2);
  queue.push(AudioError{AudioErrorKind::DeviceLost, "gone"});
  queue.push(chunk_of(1));
  queue.push(chunk_of(2));
  queue.push(chunk_of(3));  // drops chunk 1, the error stays in front
  queue.push(AudioEnd{});
  // Four messages in a queue of capacity 2: the error, chunks 2 and 3, and the end. Only the two
  // chunks count.
  EXPECT_EQ(queue.size(), 4U);
  EXPECT_EQ(queue.dropped(), 1U);
  auto first = queue.pop();
  ASSERT_TRUE(first && std::holds_alternative<AudioError>(*first));
  EXPECT_EQ(marker_of(*queue.pop()), 2.0F);
  EXPECT_EQ(marker_of(*queue.pop()), 3.0F);
  EXPECT_TRUE(std::holds_alternative<AudioEnd>(*queue.pop()));
}

TEST(AudioQueue, AnUnreadErrorIsNotRepeated) {
  AudioQueue queue(4);
  for (int i = 0; i < 100; ++i) queue.push(AudioError{AudioErrorKind::Other, "Audio error: again"});
  // A device that fails again and again cannot grow the queue; once the error has been read, a new
  // one gets in.
  EXPECT_EQ(queue.size(), 1U);
  (void)queue.pop();
  queue.push(AudioError{AudioErrorKind::Other, "after it was read"});
  auto next = queue.pop();
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<AudioError>(*next).message, "after it was read");
}

TEST(AudioQueue, PopWaitsBrieflyAndReturnsAMessagePushedDuringTheWait) {
  AudioQueue queue(4);
  EXPECT_FALSE(queue.pop(std::chrono::milliseconds(20)).has_value());
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.push(chunk_of(7));
  });
  std::optional<AudioMessage> got;
  // pop() may come back empty, so the loop tries again until the message arrives.
  for (int i = 0; i < 100 && !got; ++i) got = queue.pop(std::chrono::milliseconds(1000));
  // Joined before the assertion, because destroying a thread that is still joinable ends the whole
  // program.
  producer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(marker_of(*got), 7.0F);
}

TEST(AudioQueue, AnUndrainedPromptQueueKeepsTheNewestChunks) {
  AudioQueue queue(kPromptQueueCapacity);
  for (int i = 0; i < 10; ++i) queue.push(chunk_of(static_cast<float>(i)));
  EXPECT_EQ(queue.dropped(), 6U);
  for (float expected : {6.0F, 7.0F, 8.0F, 9.0F}) EXPECT_EQ(marker_of(*queue.pop()), expected);
}

TEST(AudioSubscribers, BroadcastCopiesIntoEveryQueueUnderItsOwnCapacity) {
  AudioSubscribers subscribers;
  subscribers.broadcast(chunk_of(1));  // nobody listens: nothing happens
  auto small = make_audio_queue(1);
  auto large = make_audio_queue(10);
  subscribers.add(small);
  subscribers.add(large);
  subscribers.broadcast(chunk_of(1));
  subscribers.broadcast(chunk_of(2));
  EXPECT_EQ(small->size(), 1U);
  EXPECT_EQ(small->dropped(), 1U);
  EXPECT_EQ(large->size(), 2U);
  subscribers.remove(small);
  subscribers.broadcast(AudioEnd{});
  // The small queue had left before the end was sent and keeps its one chunk; the large one goes
  // from two messages to three.
  EXPECT_EQ(small->size(), 1U);
  EXPECT_EQ(large->size(), 3U);
}

TEST(AudioQueue, ManyProducersOneConsumerLoseNothingBelowCapacity) {
  auto queue = make_audio_queue(10000);
  std::vector<std::thread> producers;
  producers.reserve(4);
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) queue->push(chunk_of(1));
    });
  }
  size_t received = 0;
  // Four producers push 500 chunks each, 2000 in total and far below 10000, so no drop is allowed.
  while (received < 2000) {
    if (queue->pop()) ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, 2000U);
  EXPECT_EQ(queue->dropped(), 0U);
}

}  // namespace
}  // namespace tuvo::audio
