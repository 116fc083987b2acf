/*
 * Tests the autostart entry and the control of the summon listener, with a small helper program
 * playing the listener. Everything happens below a scratch home folder, where the listener's lock
 * file ties the steps together: a held lock means loaded, and the process id written in it tells
 * unload whom to stop. Starting waits a limited time for the lock to be taken, keeps a listener
 * that already runs and reports one that ended early. Stopping first checks that the holder really
 * is a listener.
 */
#include "platform/launch_agent.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/file_lock.h"
#include "platform/lock_owner.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/scratch_dir.h"
#include "support/files.h"
#include "support/scoped_env.h"

namespace tuvo::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// HOME points to the scratch folder for the length of a test, so no entry or lock of the real user
// is touched.
class XdgLaunchAgentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A stand-in listener left running is stopped, checked like any other.
    if (is_lock_held(lock)) (void)make_xdg_launch_agent()->unload();
  }
  // Makes a new backend on every call. A listener started through one is found and stopped through
  // another, so what is known about it must come from the lock file and not from the object.
  std::unique_ptr<LaunchAgentBackend> agent(std::string program = LOCK_HOLDER_CHILD) {
    return make_xdg_launch_agent({.program = std::move(program), .settle_timeout = std::chrono::seconds(5)});
  }

  ScratchDir dir;
  // Declared after `dir`, whose path it needs, and so also undone before that folder goes.
  test::ScopedHome home{dir.path().string()};
  fs::path lock = dir / ".local/share/com.quessasoftware.tuvo/summon-listener.lock";
};

TEST_F(XdgLaunchAgentTest, TheEntryLivesInTheAutostartFolder) {
  auto path = agent()->entry_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir / ".config/autostart/com.quessasoftware.tuvo.summon-listener.desktop");

  // An absolute XDG_CONFIG_HOME replaces the .config folder under the home.
  test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
  EXPECT_EQ(*agent()->entry_path(), dir / "cfg/autostart/com.quessasoftware.tuvo.summon-listener.desktop");
  config.set("relative/cfg");
  EXPECT_EQ(*agent()->entry_path(), dir / ".config/autostart/com.quessasoftware.tuvo.summon-listener.desktop")
      << "a relative XDG value is never used";
}

TEST_F(XdgLaunchAgentTest, WithoutAUsableHomeThereIsNoPlace) {
  // A null pointer stands for an unset variable. Empty and relative values are treated the same
  // way, with the same error text.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    test::ScopedEnv bad_home("HOME", value);
    auto path = agent()->entry_path();
    ASSERT_FALSE(path) << (value ? value : "(unset)");
    EXPECT_EQ(path.error(), "HOME is not set");
    EXPECT_FALSE(agent()->is_loaded());
    EXPECT_FALSE(agent()->start(true));
  }
}

TEST_F(XdgLaunchAgentTest, TheEntryRunsTheProgramAsTheListener) {
  auto text = agent()->entry_text("/opt/My Apps/tuvo");
  ASSERT_TRUE(text) << text.error();
  // The line feeds around the searched text make sure that it is a whole line and not part of
  // another one.
  EXPECT_NE(text->find("\nExec=\"/opt/My Apps/tuvo\" --summon-listener\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nNoDisplay=true\n"), std::string::npos);
  auto bad = agent()->entry_text("/opt/line\nbreak/tuvo");
  ASSERT_FALSE(bad);
  // The error names the program and adds the reason that the quoting of the Exec argument gave.
  EXPECT_EQ(bad.error(),
            "the summon listener cannot be registered for /opt/line\nbreak/tuvo: an Exec argument cannot hold control "
            "characters");
}

TEST_F(XdgLaunchAgentTest, StartRunsOneListenerAndUnloadStopsIt) {
  EXPECT_FALSE(agent()->is_loaded());
  ASSERT_TRUE(agent()->start(true));
  ASSERT_TRUE(agent()->is_loaded());
  const auto first = read_lock_owner(lock);
  ASSERT_TRUE(first);
  EXPECT_NE(*first, ::getpid());
  // The kernel lists the arguments with a zero byte after each. Comparing the whole text shows
  // that the listener got this one argument and nothing else.
  const std::string cmdline = test::read_text(fs::path("/proc") / std::to_string(*first) / "cmdline");
  EXPECT_EQ(cmdline, std::string(LOCK_HOLDER_CHILD) + '\0' + "--summon-listener" + '\0');

  ASSERT_TRUE(agent()->start(true)) << "a running listener is kept";
  // The same process id as before: the second start did not replace the listener.
  EXPECT_EQ(read_lock_owner(lock), first);

  ASSERT_TRUE(agent()->unload());
  EXPECT_FALSE(agent()->is_loaded());
  // Reaped in the background: no zombie stays.
  const auto proc = fs::path("/proc") / std::to_string(*first);
  // Waits up to about 2 s, because the reaping is not tied to the return of unload. A zombie would
  // still have its /proc entry.
  for (int i = 0; i < 200 && fs::exists(proc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(proc)) << "it ended and was reaped";
  EXPECT_TRUE(agent()->unload()) << "nothing running: nothing to stop";
}

TEST_F(XdgLaunchAgentTest, AListenerThatCannotStartIsReported) {
  // This program exits at once with status 1 and takes no lock. The start notices the end of the
  // child and does not wait out its 5 s.
  auto ended = agent("/bin/false")->start(true);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "the summon listener ended at start (exit status 1)");
  auto missing = agent((dir / "no-such-tuvo").string())->start(true);
  ASSERT_FALSE(missing);
  // rfind with position 0 tests how the text begins; what follows the prefix is left open.
  EXPECT_EQ(missing.error().rfind("cannot start the summon listener: ", 0), 0U) << missing.error();
}

TEST_F(XdgLaunchAgentTest, ASlowStartIsNoFailure) {
  // A busy machine: the listener takes longer to start than the start waits.
  const auto slow = dir / "slow-listener";
  {
    std::ofstream script(slow);
    // "$@" hands the listener argument on, and exec keeps the process id, so the helper takes the
    // place of the shell.
    script << "#!/bin/sh\nsleep 1\nexec '" << LOCK_HOLDER_CHILD << "' \"$@\"\n";
  }
  fs::permissions(slow, fs::perms::owner_all);
  // The start waits 200 ms while the script sleeps for 1 s. Running out of time with the child
  // still alive counts as success, though nothing is loaded yet.
  auto agent = make_xdg_launch_agent({.program = slow.string(), .settle_timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(agent->start(true));
  EXPECT_FALSE(agent->is_loaded());
  for (int i = 0; i < 500 && !agent->is_loaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(agent->is_loaded()) << "it went on starting";
}

TEST_F(XdgLaunchAgentTest, UnloadRefusesAHolderThatIsNoListener) {
  // Something else holds the listener's lock and wrote its pid: this test process.
  ASSERT_TRUE(create_private_dirs(lock.parent_path()));
  // The lock is released at the end of the test body, before TearDown, which then finds nothing to
  // unload.
  auto locked = FileLock::try_exclusive(lock);
  ASSERT_TRUE(locked && locked->second);
  ASSERT_TRUE(write_lock_owner(*locked->second));
  // The lock and the process id agree here, so the missing argument is what stops the signal.
  // Without that check it would hit this test process.
  auto stopped = agent()->unload();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "the summon listener was not stopped: process " + std::to_string(::getpid()) +
                                 " was not started with --summon-listener");
}

}  // namespace
}  // namespace tuvo::platform
