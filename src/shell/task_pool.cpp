#include "shell/task_pool.h"

namespace tuvo::shell {

TaskPool::TaskPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    // A worker stuck in a task would block the exit; it ends with the process instead.
    worker.detach();
  }
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && threads_ < max_threads_) {
    ++threads_;
    workers_.emplace_back([this] { worker_loop(); });
  }
  wake_.notify_one();
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a task's failure must not end the worker
    }
    lock.lock();
  }
}

}  // namespace tuvo::shell
