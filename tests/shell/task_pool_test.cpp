/*
 * Checks that the pool keeps going while one task blocks and that it runs more tasks than it has
 * threads. Waits are limited to five seconds, so a stuck pool fails the check.
 */
#include "shell/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace tuvo::shell {
namespace {

TEST(TaskPool, ABlockedTaskDoesNotHoldUpTheNext) {
  TaskPool pool(4);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> second_ran;
  pool.spawn([released] { released.wait(); });
  pool.spawn([&] { second_ran.set_value(); });
  EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
}

TEST(TaskPool, RunsEveryTaskWithFewThreads) {
  std::atomic<int> count{0};
  {
    TaskPool pool(2);
    std::promise<void> all;
    for (int i = 0; i < 100; ++i) {
      pool.spawn([&] {
        // The atomic increment gives each task a different number, so exactly one sees 100;
        // setting the promise twice would throw.
        if (++count == 100) all.set_value();
      });
    }
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  EXPECT_EQ(count.load(), 100);
}

}  // namespace
}  // namespace tuvo::shell
