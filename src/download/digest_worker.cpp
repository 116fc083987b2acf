/*
 * Hashes a byte stream on a second thread, fed through a bounded queue of large blocks. The caller
 * fills a block without locking and hands it over when full; the thread hashes it and returns the
 * buffer for reuse. One mutex guards the queue, the spares and the flags, and one condition
 * variable signals every change. Without a thread, the same calls hash directly.
 */
#include "download/digest_worker.h"

#include <pthread.h>

#include <system_error>

namespace tuvo::download {

DigestWorker::DigestWorker(Sha256 sha) : sha_(std::move(sha)) {
  block_.reserve(kBlock);
  try {
    thread_ = std::thread([this] { run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to spare: hash on the caller's thread instead.
  }
}

DigestWorker::~DigestWorker() {
  if (!threaded_) return;
  {
    std::lock_guard lock(mutex_);
    // The thread tests this before the queue, so waiting blocks are dropped.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DigestWorker::update(std::string_view bytes) {
  if (!threaded_) {
    sha_.update(bytes);
    return;
  }
  while (!bytes.empty()) {
    // With 1,000,000 bytes in the block, a piece of 100,000 gives 48,576 to fill it and leaves
    // 51,424 for the next.
    const size_t take = std::min(bytes.size(), kBlock - block_.size());
    block_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (block_.size() == kBlock) hand_over();
  }
}

void DigestWorker::hand_over() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
  queue_.push_back(std::move(block_));
  if (spare_.empty()) {
    block_ = std::string();
  } else {
    block_ = std::move(spare_.back());
    spare_.pop_back();
  }
  block_.clear();
  block_.reserve(kBlock);
  lock.unlock();
  changed_.notify_all();
}

Result<std::array<uint8_t, 32>> DigestWorker::finish() {
  if (threaded_) {
    // The last block is usually only partly full.
    if (!block_.empty()) hand_over();
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last block may have been taken but still be in hashing.
    // Once both hold, the thread no longer touches sha_.
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }
  return sha_.finish();
}

void DigestWorker::run() {
  pthread_setname_np(pthread_self(), "tuvo-digest");
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::string block = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Hashing runs unlocked so the caller can queue more meanwhile; busy_ tells finish that sha_
    // is in use.
    lock.unlock();
    changed_.notify_all();
    sha_.update(block);
    lock.lock();
    busy_ = false;
    if (spare_.size() < kMaxQueued) spare_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace tuvo::download
