/*
 * Tests an exclusive file lock and the probe that asks whether somebody holds it. Taking the lock
 * gives a pair: the outcome, and a lock object that is there only if the lock was won and that
 * holds it for as long as it lives. A lock held elsewhere is an outcome, not an error; errors are
 * for files that cannot be opened. The last test puts the holder in another process.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "platform/process.h"
#include "platform/scratch_dir.h"

namespace tuvo::platform {
namespace {

using testing::ScratchDir;

TEST(FileLock, CreatesPrivateCloseOnExecFile) {
  ScratchDir dir;
  auto lock_path = dir / "app.lock";
  auto locked = FileLock::try_exclusive(lock_path);
  ASSERT_TRUE(locked) << locked.error();
  ASSERT_EQ(locked->first, FileLock::Outcome::Locked);
  struct stat st {};
  ASSERT_EQ(::stat(lock_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A program started while the lock is held must not inherit the descriptor, or it could keep the
  // lock alive after its owner let go.
  EXPECT_TRUE(::fcntl(locked->second->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(FileLock, SecondLockWouldBlockUntilFirstIsReleased) {
  ScratchDir dir;
  auto lock_path = dir / "app.lock";
  auto first = FileLock::try_exclusive(lock_path);
  ASSERT_TRUE(first);
  // A second attempt from the same process is turned away too, so the lock belongs to the open
  // file and not to the process.
  auto second = FileLock::try_exclusive(lock_path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, FileLock::Outcome::WouldBlock);
  EXPECT_FALSE(second->second.has_value());
  EXPECT_TRUE(is_lock_held(lock_path));

  // Destroying the lock object releases the lock. The file stays and can be locked again.
  first->second.reset();
  EXPECT_FALSE(is_lock_held(lock_path));
  auto third = FileLock::try_exclusive(lock_path);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->first, FileLock::Outcome::Locked);
}

TEST(FileLock, MissingFolderIsAnError) {
  ScratchDir dir;
  auto locked = FileLock::try_exclusive(dir / "missing" / "app.lock");
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error().find("missing"), std::string::npos);
}

TEST(FileLock, ProbeOfMissingFileIsNotHeldAndCreatesNothing) {
  ScratchDir dir;
  EXPECT_FALSE(is_lock_held(dir / "absent.lock"));
  // Asking must leave no trace: a probe that created the file would change what it looks at.
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.lock"));
}

TEST(FileLock, LockHeldByAnotherProcessIsSeen) {
  ScratchDir dir;
  auto lock_path = dir / "held.lock";
  ProcessOptions options;
  // The shell takes the lock on its own descriptor, then becomes `sleep`, which keeps it until
  // it is killed.
  if (!find_program("flock")) GTEST_SKIP() << "flock(1) is not installed";
  // The path goes in as "$1" instead of being pasted into the script, so its characters need no
  // quoting. Both uses of exec keep the same process, which means that killing the child ends the
  // holder itself.
  options.argv = {"sh", "-c", "exec 9>\"$1\" && flock -x 9 && exec sleep 30", "sh", lock_path.string()};
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error();
  bool seen = false;
  // The child needs some time to get the lock, so it is polled for at least 2 s (400 times 5 ms)
  // before giving up.
  for (int i = 0; i < 400 && !seen; ++i) {
    seen = is_lock_held(lock_path);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Does not stop the test, so a lock that was not seen still lets it go on to kill the child.
  EXPECT_TRUE(seen);
  auto ours = FileLock::try_exclusive(lock_path);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->first, FileLock::Outcome::WouldBlock);
  child->kill(SIGKILL);
  child->wait();
}

}  // namespace
}  // namespace tuvo::platform
