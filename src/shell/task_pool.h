#pragma once
// The asynchronous runtime: tasks run on worker threads that are reused when idle and added
// when all are busy, so a blocked task never holds up the others.

#include <cstddef>
#include <functional>
#include <memory>

namespace tuvo::shell {

class TaskPool {
 public:
  explicit TaskPool(size_t max_threads = 64);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Drops queued tasks and lets every worker end on its own: a worker still running a task
  // (a stalled transfer, say) never holds up the exit, and it keeps what it shares alive.
  ~TaskPool();

  void spawn(std::function<void()> task);

  // What the pool shares with its workers.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tuvo::shell
