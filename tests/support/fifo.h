#pragma once
// A FIFO for tests of code that must never wait on one. Code that opens it and blocks anyway
// is released by opening the other end, so such a test fails instead of hanging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tuvo::test {

class Fifo {
 public:
  explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Runs `work` on a thread of its own; true when it ends within `limit` by itself.
  bool returns_within(const std::function<void()>& work,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread runner([&] {
      work();
      std::lock_guard lock(mutex);
      done = true;
      ended.notify_all();
    });
    bool in_time = false;
    {
      std::unique_lock lock(mutex);
      in_time = ended.wait_for(lock, limit, [&] { return done; });
    }
    if (!in_time) {
      // Both ends at once never wait; closing again gives the waiting reader its end of file.
      int other_end = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (other_end >= 0) ::close(other_end);
    }
    runner.join();
    return in_time;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tuvo::test
