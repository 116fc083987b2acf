/*
 * Runs the listener's setup and event handling, and the app's exit, in this process against a fake
 * app, with HOME set to a scratch directory. setup_summon_listener takes a lock file in the data
 * folder and starts a loop beside the test, so what the loop does is waited for by pumping the
 * fake backend. Holding tuvo-running.lock stands for a running app and makes the loop give up its
 * keys. For the exit, events go to on_app_exit, and the launch agent's recorded calls show what it
 * did.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib/listener_setup.h"
#include "lib/run_app.h"
#include "listener/agent.h"
#include "listener/loop.h"
#include "platform/file_lock.h"
#include "platform/launch_agent.h"
#include "platform/lock_owner.h"
#include "settings/support/core_app.h"
#include "settings/support/log_capture.h"
#include "support/fake_app.h"
#include "support/recording_launch_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tuvo::app {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

class ListenerMode : public ::testing::Test {
 protected:
  // The same grabs object goes into the fake shortcut plugin, so a test can see which chords are
  // bound.
  void SetUp() override {
    auto built = test::build_fake_app(test::fake_shortcuts(grabs));
    ASSERT_TRUE(built) << built.error();
    fake = built->fake;
    app = std::move(built->app);
    // No display here: keyboard access is not granted, so the chord is bound.
    app->manage(std::make_shared<hotkey::KeyboardTrust>(hotkey::KeyboardTrust{[] { return false; }}));
  }
  // The loop is stopped before the members are destroyed, since it works on the app and the
  // scratch directory. A test that set up no listener in this process has no runtime to stop.
  void TearDown() override {
    if (auto runtime = app->state<listener::ListenerRuntime>()) runtime->stop();
  }

  test::TempDir dir;
  test::ScopedHome home{dir.path().string()};
  fs::path data = dir.path() / ".local/share/com.quessasoftware.tuvo";
  std::shared_ptr<test::ShortcutGrabs> grabs = std::make_shared<test::ShortcutGrabs>();
  shell::fake::FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
  test::LogCapture logs;
};

TEST_F(ListenerMode, SetupTakesTheLockWritesItsPidAndStartsTheLoop) {
  ASSERT_TRUE(setup_summon_listener(*app));
  EXPECT_TRUE(platform::is_lock_held(data / "summon-listener.lock"));
  // Setup ran in this process, so the pid in the lock file is the test's own.
  EXPECT_EQ(platform::read_lock_owner(data / "summon-listener.lock"), ::getpid());
  EXPECT_TRUE(logs.has_target("summon listener started", "app_lib::listener::run"));
  EXPECT_TRUE(fake->pump_until([&] { return grabs->current() == std::vector<std::string>{"Control+Shift+Y"}; }))
      << "the loop bound the chord";

  // The app running makes it rest within a pass or two.
  auto running = platform::FileLock::try_exclusive(data / "tuvo-running.lock");
  ASSERT_TRUE(running && running->second);
  EXPECT_TRUE(fake->pump_until([&] { return grabs->current().empty(); }, std::chrono::seconds(2)));
  running->second.reset();
  EXPECT_TRUE(fake->pump_until([&] { return !grabs->current().empty(); }, std::chrono::seconds(2)))
      << "the keys come back once the app has gone";
}

TEST_F(ListenerMode, ASecondListenerEndsWithCodeZero) {
  // The first listener's lock, held here without its loop: the second one is forked from this
  // process, and a fork taken while another thread works can inherit a held allocator lock.
  fs::create_directories(data);
  auto first = platform::FileLock::try_exclusive(data / platform::kListenerLockFile);
  ASSERT_TRUE(first && first->second);
  // The fast style forks and runs the statement straight away in the child, which then finds the
  // lock held by its parent.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Setup itself has to end the process: if it returned, the child would reach std::exit(7) and
  // the expected code 0 would not match.
  EXPECT_EXIT(
      {
        auto second = test::build_fake_app([](shell::AppBuilder&) {});
        (void)setup_summon_listener(*second->app);
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(platform::is_lock_held(data / "summon-listener.lock")) << "the first keeps its lock";
}

TEST_F(ListenerMode, ClosingWindowsNeverEndsItButAnExitCodeDoesAndTheLoopStopsFirst) {
  ASSERT_TRUE(setup_summon_listener(*app));
  // An exit request without a code is what closing the windows gives, and it is held back. The one
  // below carries code 0 and goes through.
  shell::RunEvent closed{shell::RunEvent::Type::ExitRequested, std::nullopt};
  on_listener_event(*app, closed);
  EXPECT_TRUE(closed.exit_prevented);
  shell::RunEvent asked{shell::RunEvent::Type::ExitRequested, 0};
  on_listener_event(*app, asked);
  EXPECT_FALSE(asked.exit_prevented);

  ASSERT_TRUE(fake->pump_until([&] { return !grabs->current().empty(); }));
  shell::RunEvent exit{shell::RunEvent::Type::Exit, 0};
  on_listener_event(*app, exit);
  // Counted after the Exit event, so passes made before the loop stopped do not matter.
  const int passes = logs.count(log::Level::Info, "summon listener: Accessibility granted: false");
  // A loop still running would notice this lock during the 300 ms and drop the chord, so the chord
  // staying bound shows that it has stopped.
  auto running = platform::FileLock::try_exclusive(data / "tuvo-running.lock");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  fake->pump();
  EXPECT_FALSE(grabs->current().empty()) << "a stopped loop no longer acts";
  EXPECT_EQ(logs.count(log::Level::Info, "summon listener: Accessibility granted: false"), passes);
}

class AppExit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = test::build_fake_app([](shell::AppBuilder&) {});
    ASSERT_TRUE(built) << built.error();
    app = std::move(built->app);
    // The agent is shared with the managed state, so calls made by on_app_exit are recorded where
    // the test reads them.
    app->manage(std::make_shared<listener::LaunchAgent>(listener::LaunchAgent{agent}));
  }
  void exit_app() {
    shell::RunEvent event{shell::RunEvent::Type::Exit, 0};
    on_app_exit(*app, event);
  }

  test::TempDir dir;
  test::ScopedHome home{dir.path().string()};
  std::shared_ptr<test::RecordingLaunchAgent> agent =
      std::make_shared<test::RecordingLaunchAgent>(dir.path() / ".config/autostart");
  std::unique_ptr<shell::App> app;
  test::LogCapture logs;
};

TEST_F(AppExit, StartsTheRegisteredListenerOnlyWhenNoneRuns) {
  exit_app();
  EXPECT_EQ(agent->calls(), (Calls{"print"})) << "never registered: nothing starts, nothing is logged";
  EXPECT_EQ(logs.warnings(), 0);

  // Registering leaves the listener loaded, which is why the next exit goes no further than print.
  ASSERT_TRUE(listener::register_launch_agent(*agent));
  agent->clear_calls();
  exit_app();
  EXPECT_EQ(agent->calls(), (Calls{"print"})) << "a listener runs";

  agent->loaded = false;
  agent->clear_calls();
  exit_app();
  EXPECT_EQ(agent->calls(), (Calls{"print", "kickstart"}));

  agent->clear_calls();
  shell::RunEvent requested{shell::RunEvent::Type::ExitRequested, 0};
  on_app_exit(*app, requested);
  EXPECT_TRUE(agent->calls().empty()) << "only the final exit acts";
}

TEST_F(AppExit, NothingIsCreatedOrStartedWithoutADataFolder) {
  ASSERT_TRUE(listener::register_launch_agent(*agent));
  agent->loaded = false;
  agent->clear_calls();
  // The agent is registered but not loaded, so with a usable HOME this exit would reach kickstart,
  // as in the test above.
  test::ScopedEnv no_home("HOME", "");
  exit_app();
  EXPECT_TRUE(agent->calls().empty());
  EXPECT_EQ(logs.warnings(), 0);
}

TEST_F(AppExit, AnUninstalledAppDoesNotBringItsFolderBack) {
  exit_app();
  EXPECT_FALSE(fs::exists(dir.path() / ".local")) << "the data folder is looked up, never created, at exit";
}

}  // namespace
}  // namespace tuvo::app
