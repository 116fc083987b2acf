#pragma once
// The asynchronous runtime: tasks run on worker threads that are reused when idle and added
// when all are busy, so a blocked task never holds up the others.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tuvo::shell {

class TaskPool {
 public:
  explicit TaskPool(size_t max_threads = 64);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Waits for idle workers; workers still running a task are detached so a stalled transfer
  // never holds up the process exit.
  ~TaskPool();

  void spawn(std::function<void()> task);

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  size_t max_threads_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tuvo::shell
