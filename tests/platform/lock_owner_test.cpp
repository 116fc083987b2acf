/*
 * Tests the process id that a lock holder writes into its lock file, and the signal sent to that
 * holder. The number alone is not believed: before a signal goes out, the process must exist,
 * belong to the same user, carry the expected argument and hold the exclusive lock on that very
 * file. The tests break these conditions one at a time, using a helper program as the holder, and
 * check the error text and mostly also that the process lives on. The same checks guard the
 * question whether the holder's program file is gone.
 */
#include "platform/lock_owner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "platform/scratch_dir.h"
#include "support/files.h"
#include "support/lock_holder.h"

namespace tuvo::platform {
namespace {

using testing::ScratchDir;

// Replaces the old content. The stream is a temporary that closes at the end of the statement, so
// the bytes are in the file when the function returns.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Waits 100 ms for an end that should not come, which gives a signal sent by mistake time to take
// effect.
bool still_running(ChildProcess& child) {
  return !child.wait_for(std::chrono::milliseconds(100)).has_value();
}

TEST(LockOwner, TheHolderWritesItsPidAlone) {
  ScratchDir dir;
  const auto path = dir / "held.lock";
  // The old text is longer than a process id, so its tail would remain if the file were not cut
  // before writing.
  write_file(path, "an older and much longer content\n");
  auto locked = FileLock::try_exclusive(path);
  ASSERT_TRUE(locked && locked->second);
  ASSERT_TRUE(write_lock_owner(*locked->second));
  EXPECT_EQ(test::read_text(path), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(read_lock_owner(path), ::getpid());
}

TEST(LockOwner, OnlyAPlainPositivePidIsRead) {
  ScratchDir dir;
  const auto path = dir / "pid";
  // One line feed at the end is allowed, nothing else besides digits. The ids 0 and 1 are refused
  // as well: kill takes 0 for the caller's own process group, and 1 is the init process. The
  // 20-digit number and the 100 sevens do not fit a pid_t.
  for (const auto& [text, pid] : std::vector<std::pair<std::string, std::optional<pid_t>>>{
           {"4242\n", 4242},
           {"4242", 4242},
           {"", std::nullopt},
           {"\n", std::nullopt},
           {"abc\n", std::nullopt},
           {"42x\n", std::nullopt},
           {"+42\n", std::nullopt},
           {"-42\n", std::nullopt},
           {" 42\n", std::nullopt},
           {"42\n\n", std::nullopt},
           {"0\n", std::nullopt},
           {"1\n", std::nullopt},
           {"99999999999999999999\n", std::nullopt},
           {std::string(100, '7'), std::nullopt},
       }) {
    write_file(path, text);
    EXPECT_EQ(read_lock_owner(path), pid) << '"' << text << '"';
  }
  EXPECT_EQ(read_lock_owner(dir / "missing"), std::nullopt);
}

// The link leads to a file with a good process id and is still refused, so links are not followed.
// Opening a fifo for reading normally blocks until a writer comes, and both the reader and the
// lock probe must get past that.
TEST(LockOwner, LinksFoldersAndFifosNameNoOwnerAndNeverBlock) {
  ScratchDir dir;
  write_file(dir / "real", "4242\n");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_lock_owner(dir / "link"), std::nullopt);
  EXPECT_EQ(read_lock_owner(dir / "folder"), std::nullopt);
  EXPECT_EQ(read_lock_owner(dir / "fifo"), std::nullopt);
  EXPECT_FALSE(is_lock_held(dir / "fifo"));
}

// The helper takes its orders as arguments. A prefix puts another program in front of it, which
// the test with a second user needs.
class SignalLockHolder : public ::testing::Test {
 protected:
  std::optional<ChildProcess> holder(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    return test::start_lock_holder(LOCK_HOLDER_CHILD, std::move(args), std::move(prefix));
  }
  ScratchDir dir;
  std::filesystem::path lock = dir / "summon-listener.lock";
};

TEST_F(SignalLockHolder, TheVerifiedHolderGetsTheSignal) {
  auto child = holder({"hold", lock.string(), "--summon-listener"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(signal_lock_holder(lock, "--summon-listener", SIGTERM));
  // The value is the exit status, and the limit of 5 s keeps the test from hanging if no signal
  // arrives.
  EXPECT_EQ(child->wait_for(std::chrono::seconds(5)), 0) << "it ended on SIGTERM";
}

// The process holds the lock and its id is in the file; what it lacks is the argument.
TEST_F(SignalLockHolder, AProcessWithoutTheArgumentIsLeftAlone) {
  auto child = holder({"hold", lock.string()});
  ASSERT_TRUE(child);
  auto sent = signal_lock_holder(lock, "--summon-listener", SIGTERM);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "process " + std::to_string(child->pid()) + " was not started with --summon-listener");
  EXPECT_TRUE(still_running(*child));
}

TEST_F(SignalLockHolder, APidThatNamesAnotherProcessIsLeftAlone) {
  // Looks like a listener but holds another file; the lock's real holder wrote its pid.
  auto impostor = holder({"hold", (dir / "other.lock").string(), "--summon-listener"});
  ASSERT_TRUE(impostor);
  // This holder writes the id of the other process instead of its own. The impostor passes the
  // check of the argument and fails the one of the lock, and neither of the two may be signalled.
  auto real = holder({"hold", lock.string(), "--pid=" + std::to_string(impostor->pid())});
  ASSERT_TRUE(real);
  auto sent = signal_lock_holder(lock, "--summon-listener", SIGTERM);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "process " + std::to_string(impostor->pid()) + " does not hold " + lock.string());
  EXPECT_TRUE(still_running(*impostor));
  EXPECT_TRUE(still_running(*real));
}

TEST_F(SignalLockHolder, ASharedLockIsNoHold) {
  // Others can hold a shared lock at the same time, so it does not prove who the owner is, even
  // though id and argument are right.
  auto child = holder({"hold", lock.string(), "--shared", "--summon-listener"});
  ASSERT_TRUE(child);
  EXPECT_FALSE(signal_lock_holder(lock, "--summon-listener", SIGTERM));
  EXPECT_TRUE(still_running(*child));
}

TEST_F(SignalLockHolder, AnEndedProcessOrNoPidIsAnError) {
  ProcessOptions options;
  options.argv = {"true"};
  auto gone = ChildProcess::spawn(options);
  ASSERT_TRUE(gone);
  const pid_t pid = gone->pid();
  // Waiting reaps the child. Until then its id would still name a zombie.
  gone->wait();
  // Nobody holds the lock here, yet the error speaks of the process: it is looked up before the
  // lock is.
  write_file(lock, std::to_string(pid) + "\n");
  auto sent = signal_lock_holder(lock, "--summon-listener", SIGTERM);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "process " + std::to_string(pid) + " is not running");

  write_file(lock, "");
  sent = signal_lock_holder(lock, "--summon-listener", SIGTERM);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), lock.string() + " names no process");
}

TEST_F(SignalLockHolder, AProcessOfAnotherUserIsLeftAlone) {
  auto setpriv = find_program("setpriv");
  if (::getuid() != 0 || !setpriv) GTEST_SKIP() << "needs root and setpriv to start a process of another user";
  // A folder and file the other user can reach.
  std::filesystem::create_directory(dir / "shared");
  // The other user has to pass through the scratch folder and write to the lock file, so both are
  // opened up. The file is made beforehand for the same reason.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(dir / "shared", std::filesystem::perms::all);
  const auto shared_lock = dir / "shared" / "summon-listener.lock";
  write_file(shared_lock, "");
  std::filesystem::permissions(shared_lock, std::filesystem::perms::all);
  // The prefix drops to user and group 65534 and then runs the helper, which keeps the process id.
  auto child = holder({"hold", shared_lock.string(), "--summon-listener"},
                      {*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
  if (!child) GTEST_SKIP() << "the other user cannot run the stand-in here";
  auto sent = signal_lock_holder(shared_lock, "--summon-listener", SIGTERM);
  ASSERT_FALSE(sent);
  // The argument and the lock are right, so the foreign owner is what this refusal is about.
  EXPECT_EQ(sent.error(), "process " + std::to_string(child->pid()) + " belongs to another user");
  EXPECT_TRUE(still_running(*child));
}

// The holder runs from a copy in the scratch folder, because its program file is replaced or
// deleted while it runs.
TEST_F(SignalLockHolder, AHolderWhoseProgramFileHasGoneIsTold) {
  namespace fs = std::filesystem;
  const auto program = dir / "tuvo";
  struct Case {
    std::string name;
    std::function<void()> change;  // what happens to the holder's program file once it runs
    bool removed;
  };
  const std::vector<Case> cases = {
      {"still in place", [] {}, false},
      {"replaced in place, as an upgrade does it",
       [&] {
         // The new file gets its own inode and takes over the name by rename. The running process
         // keeps the old inode, which has no name left, so its program counts as removed although
         // the path exists.
         fs::copy_file(LOCK_HOLDER_CHILD, dir / "tuvo.new");
         fs::rename(dir / "tuvo.new", program);
       },
       true},
      {"deleted", [&] { fs::remove(program); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the copy a fresh file even if an earlier holder still runs from the old one, as a
    // running program cannot be written over. Removing a file that is not there is no error.
    fs::remove(program);
    fs::copy_file(LOCK_HOLDER_CHILD, program);
    auto child = test::start_lock_holder(program.string(), {"hold", lock.string(), "--summon-listener"});
    ASSERT_TRUE(child);
    c.change();
    auto removed = lock_holder_program_removed(lock, "--summon-listener");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, c.removed);
    EXPECT_TRUE(still_running(*child)) << "looking sends nothing";
  }
}

// The answer about the program file is given just for a verified holder; otherwise the caller gets
// the same error as when sending a signal.
TEST_F(SignalLockHolder, AskingAboutTheProgramOfAnUnverifiedHolderSaysWhy) {
  auto child = holder({"hold", lock.string()});
  ASSERT_TRUE(child);
  auto removed = lock_holder_program_removed(lock, "--summon-listener");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "process " + std::to_string(child->pid()) + " was not started with --summon-listener");
}

}  // namespace
}  // namespace tuvo::platform
