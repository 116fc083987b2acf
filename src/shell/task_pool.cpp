/*
 * Runs queued tasks on detached worker threads that share one state block with the pool. Each
 * worker holds its own reference to that block, so it can outlive the pool. Spawning adds a thread
 * only when the idle ones cannot cover the queue and the limit allows it.
 */
#include "shell/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tuvo::shell {

struct TaskPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  size_t max_threads = 1;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
};

namespace {

void worker_loop(const std::shared_ptr<TaskPool::Shared>& shared);

}  // namespace

TaskPool::TaskPool(size_t max_threads) : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->queue.clear();
  }
  shared_->wake.notify_all();
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->queue.push_back(std::move(task));
  // A worker that was notified but has not woken yet still counts as idle, hence the comparison
  // with the queue's length: with one idle and two tasks queued, 1 < 2 starts another.
  if (shared_->idle < shared_->queue.size() && shared_->threads < shared_->max_threads) {
    ++shared_->threads;
    std::thread([shared = shared_] { worker_loop(shared); }).detach();
  }
  shared_->wake.notify_one();
}

namespace {

void worker_loop(const std::shared_ptr<TaskPool::Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    --shared->idle;
    if (shared->stopping) break;
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a task's failure must not end the worker
    }
    // Destroys the task's captures while the mutex is free, as their destructors may be slow or
    // call spawn.
    task = nullptr;
    lock.lock();
  }
  --shared->threads;
}

}  // namespace

}  // namespace tuvo::shell
