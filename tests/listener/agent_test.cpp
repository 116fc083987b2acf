/*
 * Exercises registering, unregistering and starting the summon listener, first against an agent
 * that records its calls, then against the real XDG one in a scratch home. The recording tests set
 * the agent's loaded, failures and program_removed fields and compare the calls made, so the order
 * of steps is part of what they check. The real-agent tests watch the autostart entry and the lock
 * file, whose recorded owner tells one listener process from the next. Recorded calls pile up
 * until clear_calls is used.
 */
#include "listener/agent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <functional>
#include <future>
#include <thread>

#include "platform/file_lock.h"
#include "platform/lock_owner.h"
#include "settings/support/core_app.h"
#include "settings/support/log_capture.h"
#include "support/fake_app.h"
#include "support/files.h"
#include "support/recording_launch_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tuvo::listener {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

class RegisterAgent : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::RecordingLaunchAgent agent{dir.path() / "autostart"};
  test::LogCapture logs;
};

TEST_F(RegisterAgent, TheFirstCallWritesBootsOutBootstrapsAndKickstartsThenOnlyPrintsAndKickstarts) {
  ASSERT_TRUE(register_launch_agent(agent));
  // A new or changed entry goes straight to bootout without a print, so a listener loaded from an
  // earlier entry cannot stay.
  EXPECT_EQ(agent.calls(), (Calls{"bootout", "bootstrap", "kickstart"}));
  EXPECT_EQ(test::read_text(agent.entry()), "[Desktop Entry]\nExec=/usr/bin/tuvo --summon-listener\n");
  struct stat st {};
  ASSERT_EQ(::stat(agent.entry().c_str(), &st), 0);
  // The mask drops the file type bits, leaving 0600: read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_TRUE(logs.has_target("summon listener registered", "app_lib::listener::agent"));

  agent.clear_calls();
  ASSERT_TRUE(register_launch_agent(agent));
  EXPECT_EQ(agent.calls(), (Calls{"print", "kickstart"}));

  // Unchanged but not loaded: loaded again.
  agent.loaded = false;
  agent.clear_calls();
  ASSERT_TRUE(register_launch_agent(agent));
  EXPECT_EQ(agent.calls(), (Calls{"print", "bootstrap", "kickstart"}));
}

TEST_F(RegisterAgent, AMovedAppRewritesTheEntryAndReplacesTheOldListener) {
  ASSERT_TRUE(register_launch_agent(agent));
  // Both agents share one autostart folder, so this one finds the entry the first wrote, sees
  // another Exec path in it and treats it as changed.
  test::RecordingLaunchAgent moved{dir.path() / "autostart", "/opt/tuvo-2/tuvo"};
  moved.loaded = true;
  ASSERT_TRUE(register_launch_agent(moved));
  EXPECT_EQ(moved.calls(), (Calls{"bootout", "bootstrap", "kickstart"}));
  EXPECT_EQ(test::read_text(agent.entry()), "[Desktop Entry]\nExec=/opt/tuvo-2/tuvo --summon-listener\n");
}

TEST_F(RegisterAgent, TheFirstFailureIsAnsweredAndAWrittenEntryStays) {
  agent.failures["bootstrap"] = "the session refused it";
  agent.failures["bootout"] = "nothing to boot out";
  auto registered = register_launch_agent(agent);
  ASSERT_FALSE(registered);
  // Bootout ran first and failed too, yet its error is not the one answered: before a new entry is
  // loaded, that step may fail without ending the registration.
  EXPECT_EQ(registered.error(), "the session refused it");
  EXPECT_TRUE(fs::exists(agent.entry()));
  EXPECT_EQ(logs.count(log::Level::Info, "summon listener registered"), 0);

  agent.failures.clear();
  agent.failures["kickstart"] = "the summon listener ended at start (exit status 1)";
  agent.clear_calls();
  registered = register_launch_agent(agent);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "the summon listener ended at start (exit status 1)");
  // Bootstrap failed the last time, so print finds nothing loaded. The missing bootout shows that
  // the entry was recognised as unchanged.
  EXPECT_EQ(agent.calls(), (Calls{"print", "bootstrap", "kickstart"})) << "the entry on disk was kept";
}

TEST_F(RegisterAgent, AnEntryThatCannotBeWrittenFails) {
  // A file where the autostart folder should be.
  test::write_text_file(dir.path() / "autostart", "not a folder");
  auto registered = register_launch_agent(agent);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().rfind("cannot create " + (dir.path() / "autostart").string(), 0), 0U)
      << registered.error();
  // The entry is written before the agent is called, so a failed write leaves a running listener
  // alone.
  EXPECT_TRUE(agent.calls().empty());
}

TEST_F(RegisterAgent, UnregisteringStopsTheListenerAndRemovesTheEntry) {
  ASSERT_TRUE(register_launch_agent(agent));
  agent.clear_calls();
  ASSERT_TRUE(unregister_launch_agent(agent));
  EXPECT_EQ(agent.calls(), (Calls{"print", "bootout"}));
  EXPECT_FALSE(fs::exists(agent.entry()));
  EXPECT_TRUE(logs.has_target("summon listener stopped and unregistered", "app_lib::listener::agent"));

  // Nothing loaded, no entry: still a success.
  agent.clear_calls();
  ASSERT_TRUE(unregister_launch_agent(agent));
  EXPECT_EQ(agent.calls(), (Calls{"print"}));
  EXPECT_EQ(logs.count(log::Level::Info, "summon listener stopped and unregistered"), 2);
}

TEST_F(RegisterAgent, AListenerThatWillNotStopKeepsItsEntry) {
  ASSERT_TRUE(register_launch_agent(agent));
  agent.failures["bootout"] = "the summon listener did not stop";
  auto unregistered = unregister_launch_agent(agent);
  // Here a failed bootout does end the call, before the entry is removed, so a listener that still
  // runs keeps its registration.
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error(), "the summon listener did not stop");
  EXPECT_TRUE(fs::exists(agent.entry()));
}

TEST_F(RegisterAgent, AfterExitAListenerStartsOnlyWhenNoneRunsAndItIsRegistered) {
  // Nothing is loaded here, just as in the third step below, but no entry exists either; that
  // alone keeps kickstart from being called.
  start_listener_after_exit(agent);
  EXPECT_EQ(agent.calls(), (Calls{"print"})) << "not registered: nothing starts";
  EXPECT_EQ(logs.warnings(), 0);

  ASSERT_TRUE(register_launch_agent(agent));
  agent.clear_calls();
  start_listener_after_exit(agent);
  EXPECT_EQ(agent.calls(), (Calls{"print"})) << "one runs already";

  agent.loaded = false;
  agent.clear_calls();
  start_listener_after_exit(agent);
  EXPECT_EQ(agent.calls(), (Calls{"print", "kickstart"}));

  // The kickstart above marked the listener loaded. Without this reset the function would stop
  // after print and not reach the failure.
  agent.loaded = false;
  agent.failures["kickstart"] = "cannot start the summon listener: Permission denied";
  start_listener_after_exit(agent);
  EXPECT_EQ(logs.count(log::Level::Warn,
                       "summon listener could not be started: cannot start the summon listener: Permission denied"),
            1);
  EXPECT_TRUE(
      logs.has_target("summon listener could not be started: cannot start the summon listener: Permission denied",
                      "app_lib::listener::agent"));
}

TEST_F(RegisterAgent, AListenerWhoseProgramWasReplacedMakesWayForANewOne) {
  struct Case {
    std::string name;
    std::function<void()> act;
    Calls calls;
  };
  // Both paths leave out bootstrap: the entry text is unchanged, only the program behind it
  // differs. An ASSERT inside a lambda leaves just the lambda, so the expectations after c.act()
  // still run.
  const std::vector<Case> cases = {
      {"registering", [&] { ASSERT_TRUE(register_launch_agent(agent)); }, {"print", "bootout", "kickstart"}},
      {"the app's exit", [&] { start_listener_after_exit(agent); }, {"print", "bootout", "kickstart"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(register_launch_agent(agent));
    agent.program_removed = true;
    agent.clear_calls();
    c.act();
    EXPECT_EQ(agent.calls(), c.calls);
    EXPECT_TRUE(agent.loaded);
    EXPECT_FALSE(agent.program_removed) << "the new listener runs the program now installed";
    agent.clear_calls();
    c.act();
    // Registering makes print and kickstart, 2 calls; the exit path stops after print, 1 call.
    EXPECT_EQ(agent.calls().size(), c.name == "registering" ? 2U : 1U) << "a current listener is kept";
  }
  EXPECT_EQ(logs.count(log::Level::Info, "the summon listener runs a program that was replaced; starting it anew"), 2);
}

TEST_F(RegisterAgent, AReplacedListenerThatWillNotStopIsNotJoinedByASecond) {
  ASSERT_TRUE(register_launch_agent(agent));
  agent.program_removed = true;
  agent.failures["bootout"] = "the summon listener did not stop";
  agent.clear_calls();
  auto registered = register_launch_agent(agent);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "the summon listener did not stop");
  start_listener_after_exit(agent);
  // The calls were not cleared between the two functions, so each adds print and bootout. No
  // kickstart follows, since the old listener still runs and a start would make two.
  EXPECT_EQ(agent.calls(), (Calls{"print", "bootout", "print", "bootout"}));
  EXPECT_EQ(logs.count(log::Level::Warn, "summon listener could not be started: the summon listener did not stop"), 1);
}

// The real launch agent of this system, in a scratch home, with a stand-in listener program.
class EnsureListener : public ::testing::Test {
 protected:
  // The app manages the same xdg_agent the tests hold, so the command and the tests' direct calls
  // act on one backend.
  void SetUp() override {
    auto built = test::build_fake_app([](shell::AppBuilder&) {});
    ASSERT_TRUE(built) << built.error();
    fake = built->fake;
    app = std::move(built->app);
    app->manage(std::make_shared<LaunchAgent>(LaunchAgent{xdg_agent}));
  }
  // Runs before the members are destroyed, so the listener is told to stop while its scratch home
  // still exists. The result is dropped because a test may have stopped it already.
  void TearDown() override { (void)xdg_agent->unload(); }

  // Turns the answer callback into a return value. The responder may hold the promise by reference
  // because get() blocks until the answer is set; a command that did not answer would hang the
  // test here.
  shell::Answer ensure() {
    shell::Invocation call;
    call.command = "summon_listener_ensure";
    std::promise<shell::Answer> answered;
    call.responder = shell::Responder([&](shell::Answer answer) { answered.set_value(std::move(answer)); });
    summon_listener_ensure(*app, call);
    return answered.get_future().get();
  }

  test::TempDir dir;
  // Declared ahead of xdg_agent, so HOME already names the scratch folder when the backend is
  // made.
  test::ScopedHome home{dir.path().string()};
  fs::path entry = dir.path() / ".config/autostart/com.quessasoftware.tuvo.summon-listener.desktop";
  fs::path lock = dir.path() / ".local/share/com.quessasoftware.tuvo/summon-listener.lock";
  std::shared_ptr<platform::LaunchAgentBackend> xdg_agent =
      platform::make_xdg_launch_agent({.program = LOCK_HOLDER_CHILD});
  shell::fake::FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
};

TEST_F(EnsureListener, WritesTheEntryOnceAndStartsOneListener) {
  auto answer = ensure();
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, "null");
  const std::string text = test::read_text(entry);
  // The newline before Exec= matters: without it the TryExec= line would match too.
  EXPECT_NE(text.find("\nExec=" + std::string(LOCK_HOLDER_CHILD) + " --summon-listener\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=" + std::string(LOCK_HOLDER_CHILD) + "\n"), std::string::npos)
      << "the session skips the entry once its program is gone:\n"
      << text;
  ASSERT_TRUE(platform::is_lock_held(lock));
  const auto listener = platform::read_lock_owner(lock);
  // Needed for the comparison of owners further down, which would also pass for two empty values.
  ASSERT_TRUE(listener);
  struct stat first {};
  ASSERT_EQ(::stat(entry.c_str(), &first), 0);

  answer = ensure();
  ASSERT_TRUE(answer.ok) << answer.body;
  struct stat second {};
  ASSERT_EQ(::stat(entry.c_str(), &second), 0);
  // An equal inode rules out a replacement by rename, and an equal modification time a rewrite in
  // place.
  EXPECT_EQ(second.st_ino, first.st_ino) << "the unchanged entry is not written again";
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  EXPECT_EQ(platform::read_lock_owner(lock), listener) << "the running listener is kept";

  ASSERT_TRUE(unregister_launch_agent(*xdg_agent));
  // Checked at once, without polling, so unregistering has to return after the listener let go of
  // the lock.
  EXPECT_FALSE(platform::is_lock_held(lock));
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(EnsureListener, WithoutAUsableHomeNothingHappens) {
  test::ScopedEnv no_home("HOME", "");
  auto answer = ensure();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, Json("HOME is not set").dump());
  EXPECT_FALSE(fs::exists(dir.path() / ".config"));
}

TEST_F(EnsureListener, AListenerWhoseProgramFileWasReplacedIsStoppedAndStartedAnew) {
  // A program of its own that can be replaced in place, as a package upgrade does it.
  const fs::path program = dir.path() / "bin" / "tuvo";
  fs::create_directories(program.parent_path());
  fs::copy_file(LOCK_HOLDER_CHILD, program);
  auto installed = platform::make_xdg_launch_agent({.program = program.string()});
  const auto program_removed = [&] {
    auto removed = platform::lock_holder_program_removed(lock, "--summon-listener");
    EXPECT_TRUE(removed) << removed.error();
    return removed && *removed;
  };
  // The exit does not wait for the listener it starts.
  const auto new_listener = [&](std::optional<pid_t> old) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto owner = platform::read_lock_owner(lock);
      // The owner record alone is not enough: it may still name the old process or outlive its
      // lock. A different pid and a held lock are both required.
      if (owner && owner != old && platform::is_lock_held(lock)) return owner;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::optional<pid_t>();
  };
  struct Case {
    std::string name;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"registering", [&] { ASSERT_TRUE(register_launch_agent(*installed)); }},
      {"the app's exit", [&] { start_listener_after_exit(*installed); }},
  };
  ASSERT_TRUE(register_launch_agent(*installed));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = platform::read_lock_owner(lock);
    ASSERT_TRUE(before);
    c.act();
    EXPECT_EQ(platform::read_lock_owner(lock), before) << "a listener of the current program is kept";

    // Renaming a fresh copy gives the path a new inode while the running listener keeps the old
    // one; Linux refuses writes into a program that is being executed. The rename also frees the
    // name tuvo.new for the next pass, where copy_file would throw on an existing target.
    fs::copy_file(LOCK_HOLDER_CHILD, dir.path() / "bin" / "tuvo.new");
    fs::rename(dir.path() / "bin" / "tuvo.new", program);
    ASSERT_TRUE(program_removed());
    c.act();
    ASSERT_TRUE(new_listener(before)) << "a listener of the new program file runs";
    EXPECT_FALSE(program_removed());
  }
}

}  // namespace
}  // namespace tuvo::listener
