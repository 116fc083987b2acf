#pragma once
// SHA-256 on a thread of its own: the caller's thread only copies its bytes into large blocks,
// so hashing a download overlaps with receiving and writing it.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "download/sha256.h"

namespace tuvo::download {

class DigestWorker {
 public:
  explicit DigestWorker(Sha256 sha);
  DigestWorker(const DigestWorker&) = delete;
  DigestWorker& operator=(const DigestWorker&) = delete;
  // Drops what is not hashed yet.
  ~DigestWorker();

  void update(std::string_view bytes);
  // The digest of every byte given so far (waits for the thread to catch up), or why it could not
  // be computed.
  Result<std::array<uint8_t, 32>> finish();

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  // Blocks waiting at most: the caller waits for the thread beyond that.
  static constexpr size_t kMaxQueued = 4;

  void hand_over();
  void run();

  Sha256 sha_;
  std::string block_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool busy_ = false;  // the thread hashes a block it took
  bool stopping_ = false;
  bool threaded_ = false;
  std::thread thread_;
};

}  // namespace tuvo::download
