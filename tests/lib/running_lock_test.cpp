/*
 * Checks take_running_lock against a free, a busy and an unopenable lock file. The wait between
 * tries is passed in as a function, so the tests count or record the waits instead of sleeping
 * through them.
 */
#include "lib/running_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace tuvo::app {
namespace {

TEST(RunningLock, TakenAtOnceWhenFree) {
  test::TempDir dir;
  int sleeps = 0;
  auto outcome = take_running_lock(dir.path(), [&](std::chrono::milliseconds) { ++sleeps; });
  EXPECT_TRUE(outcome.lock.has_value());
  EXPECT_FALSE(outcome.warning.has_value());
  EXPECT_EQ(sleeps, 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "tuvo-running.lock").c_str(), &st), 0);
  // The mask keeps the permission bits: the owner may read and write, others get nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_TRUE(platform::is_lock_held(dir.path() / "tuvo-running.lock"));
}

TEST(RunningLock, ABusyLockIsTriedFortyTimesThenGivenUp) {
  test::TempDir dir;
  auto held = take_running_lock(dir.path(), [](std::chrono::milliseconds) {});
  ASSERT_TRUE(held.lock.has_value());
  std::vector<std::chrono::milliseconds> sleeps;
  auto outcome = take_running_lock(dir.path(), [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
  EXPECT_FALSE(outcome.lock.has_value());
  EXPECT_EQ(outcome.warning, "summon listener: the running-lock stayed busy");
  // Forty tries have 39 waits between them and none after the last; at 25 ms each that makes 975
  // ms before giving up.
  EXPECT_EQ(sleeps.size(), 39U);
  for (auto d : sleeps) EXPECT_EQ(d.count(), 25);
}

TEST(RunningLock, AnOpenErrorIsReportedAtOnce) {
  test::TempDir dir;
  int sleeps = 0;
  // The folder does not exist, so the lock file cannot be created. Waiting would not change that,
  // hence no sleep.
  auto outcome = take_running_lock(dir.path() / "missing", [&](std::chrono::milliseconds) { ++sleeps; });
  EXPECT_FALSE(outcome.lock.has_value());
  ASSERT_TRUE(outcome.warning.has_value());
  const auto path = dir.path() / "missing" / "tuvo-running.lock";
  EXPECT_EQ(*outcome.warning, "summon listener: cannot lock " + path.string() + ": No such file or directory");
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace tuvo::app
