#pragma once
// A named thread that runs a loop for its owner's life: the owner's destructor (or `stop`)
// wakes the loop in its pause and waits for it to end, so the loop never outlives what it
// looks at.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tuvo {

class StoppableThread {
 public:
  // Waits up to the duration; answers false once the thread has been asked to stop, and from
  // then on at once.
  using Pause = std::function<bool(std::chrono::milliseconds)>;

  // `name`: at most 15 characters are kept by the kernel. Throws std::system_error when the
  // thread cannot start.
  StoppableThread(std::string name, std::function<void(const Pause&)> body)
      : thread_([this, name = std::move(name), body = std::move(body)] {
          pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
          body([this](std::chrono::milliseconds duration) { return pause(duration); });
        }) {}
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;
  ~StoppableThread() { stop(); }

  // Asks the loop to end and waits for it; later calls do nothing.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  // The whole duration, also when the wait wakes early for another reason.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace tuvo
