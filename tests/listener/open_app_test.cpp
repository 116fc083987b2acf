/*
 * Checks how a summon opens the app while it is closed: the executable is found, the summon keys
 * are let go of, the app is started with --summon, its end is awaited and the keys are taken back.
 * Most tests run open_app_from_listener on ports from FakeSystem, whose clock stands still until a
 * test moves it and whose steps are recorded in order. LastOpen carries the time of the last
 * successful opening from call to call, so a test reuses one to check the 15-second limit.
 */
#include "listener/open_app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "settings/support/log_capture.h"
#include "support/temp_dir.h"

namespace tuvo::listener {
namespace {

using namespace std::chrono_literals;

struct FakeSystem {
  MonoClock::time_point now = MonoClock::time_point{} + 1000s;
  std::optional<std::string> executable_error;
  std::optional<std::string> spawn_error;
  std::vector<platform::ProcessOptions> started;
  std::atomic<int> waits{0};
  std::vector<std::string> keys;  // what happened to the summon keys, in order

  // The lambdas hold this, so the FakeSystem must outlive the ports. All state lives in the
  // struct, so ports made anew for each call still see the same clock, errors and records.
  OpenPorts ports() {
    OpenPorts ports;
    ports.now = [this] { return now; };
    ports.executable = [this]() -> Result<std::string> {
      if (executable_error) return fail(*executable_error);
      return std::string("/usr/bin/tuvo");
    };
    ports.spawn = [this](const platform::ProcessOptions& options) -> Result<platform::ChildProcess> {
      // Recorded before the error check, so a failed start shows in keys too, while started gains
      // an entry only on success.
      keys.push_back("start");
      if (spawn_error) return fail(*spawn_error);
      started.push_back(options);
      // A real process that ends at once takes the app's place, because the waiter needs a
      // ChildProcess it can wait for.
      platform::ProcessOptions quick;
      quick.argv = {"true"};
      return platform::ChildProcess::spawn(quick);
    };
    ports.wait_in_background = [this](platform::ChildProcess child, const std::function<void()>& ended) {
      // Waits on the calling thread, so the count and the "taken back" record are final when
      // open_app_from_listener returns.
      child.wait();
      ++waits;
      ended();
    };
    ports.let_go_of_keys = [this] {
      keys.push_back("let go");
      return uint64_t{7};
    };
    ports.take_keys_back = [this](uint64_t ticket) { keys.push_back("taken back " + std::to_string(ticket)); };
    ports.program_gone = [this] { keys.push_back("program gone"); };
    return ports;
  }
};

TEST(OpenApp, TheExecutableIsStartedWithSummonInASessionOfItsOwn) {
  // A stand-in for the app that writes down how it was started: its arguments, its process and
  // session ids, and where its standard streams go.
  test::TempDir dir;
  // The space in the folder name would break a start that split the path into words, as a shell
  // does.
  const auto app = dir.path() / "My Apps" / "tuvo";
  const auto seen = dir.path() / "seen";
  std::filesystem::create_directories(app.parent_path());
  // The streams are read before printf, whose redirection could otherwise show up as descriptor 1.
  // $$ stays the script's own pid inside $(...), and field 6 of its stat file is the session id.
  // The temporary ofstream closes at the end of this statement; a script still open for writing
  // could not be executed.
  std::ofstream(app) << "#!/bin/sh\n"
                        "streams=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
                        "printf '%s\\n' \"$*\" $$ \"$(cut -d' ' -f6 /proc/$$/stat)\" \"$streams\" > '"
                     << seen.string() << "'\n";
  std::filesystem::permissions(app, std::filesystem::perms::owner_all);

  OpenPorts ports;
  ports.now = [] { return MonoClock::now(); };
  ports.executable = [&]() -> Result<std::string> { return app.string(); };
  ports.spawn = [](const platform::ProcessOptions& options) { return platform::ChildProcess::spawn(options); };
  // Stays empty if the waiter is not called, which the comparison below tells apart from exit
  // status 0.
  std::optional<int> ended;
  ports.wait_in_background = [&](platform::ChildProcess child, const std::function<void()>& done) {
    ended = child.wait();
    done();
  };
  LastOpen last;
  open_app_from_listener(last, ports);
  ASSERT_EQ(ended, 0);

  std::ifstream in(seen);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], "--summon");
  EXPECT_EQ(lines[2], lines[1]) << "the child leads a session of its own";
  EXPECT_NE(lines[2], std::to_string(::getsid(0)));
  EXPECT_EQ(lines[3], "/dev/null /dev/null /dev/null");
}

TEST(OpenApp, OpensAtMostOnceIn15WholeSeconds) {
  FakeSystem system;
  LastOpen last;
  test::LogCapture logs;
  open_app_from_listener(last, system.ports());
  ASSERT_EQ(system.started.size(), 1U);
  EXPECT_EQ(system.started[0].argv, (std::vector<std::string>{"/usr/bin/tuvo", "--summon"}));
  EXPECT_EQ(system.waits.load(), 1) << "the child is waited for";
  EXPECT_EQ(logs.count(log::Level::Info, "summon while Tuvo is closed; opening Tuvo"), 1);
  EXPECT_TRUE(logs.has_target("summon while Tuvo is closed; opening Tuvo", "app_lib::listener::run"));

  // Each step counts from the last successful opening, in whole seconds.
  for (auto [after, total] : std::vector<std::pair<std::chrono::milliseconds, size_t>>{{14'999ms, 1}, {15'000ms, 2}}) {
    // The first step is 14.999 s, which counts as 14 and is refused, leaving last.at alone. The
    // second is therefore measured from the same opening and reaches 15.
    system.now = *last.at + after;
    open_app_from_listener(last, system.ports());
    EXPECT_EQ(system.started.size(), total) << after.count() << " ms after the last opening";
  }
  // The clock has not moved since the second opening, so only the clearing lets the next call
  // through.
  last.clear();
  open_app_from_listener(last, system.ports());
  EXPECT_EQ(system.started.size(), 3U) << "cleared while the app ran: no wait";
}

TEST(OpenApp, AFailureIsLoggedAndTheNextSummonTriesAtOnce) {
  FakeSystem system;
  LastOpen last;
  test::LogCapture logs;
  system.executable_error = "No such file or directory";
  open_app_from_listener(last, system.ports());
  EXPECT_EQ(logs.count(log::Level::Warn, "cannot find Tuvo: No such file or directory"), 1);
  system.executable_error.reset();
  system.spawn_error = "cannot start /usr/bin/tuvo: Permission denied";
  open_app_from_listener(last, system.ports());
  EXPECT_EQ(logs.count(log::Level::Warn, "cannot open Tuvo: cannot start /usr/bin/tuvo: Permission denied"), 1);
  EXPECT_FALSE(last.at.has_value());
  system.spawn_error.reset();
  // The clock has stood still throughout, so a time stored by either failure would block this
  // third call.
  open_app_from_listener(last, system.ports());
  EXPECT_EQ(system.started.size(), 1U);
}

TEST(OpenApp, TwoSummonsAtOnceOpenTheAppOnce) {
  FakeSystem system;
  LastOpen last;
  const OpenPorts ports = system.ports();
  // With a fixed clock, whichever thread comes second finds an opening 0 seconds old and must not
  // start another.
  std::thread hook([&] { open_app_from_listener(last, ports); });
  std::thread chord([&] { open_app_from_listener(last, ports); });
  hook.join();
  chord.join();
  EXPECT_EQ(system.started.size(), 1U);
}

TEST(OpenApp, AFailingAppIsLoggedByItsWaiter) {
  test::LogCapture logs;
  for (const auto& [script, warned] : std::vector<std::pair<std::string, int>>{{"exit 0", 0}, {"exit 3", 1}}) {
    platform::ProcessOptions options;
    options.argv = {"sh", "-c", script};
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    wait_for_open_child(std::move(*child));
    EXPECT_EQ(logs.count(log::Level::Warn, "opening Tuvo failed: exit status: 3"), warned) << script;
  }
  EXPECT_TRUE(logs.has_target("opening Tuvo failed: exit status: 3", "app_lib::listener"));
}

// A program that cannot be found is gone for good (a replaced one is found at its path): the
// listener is told, and keeps nothing for it.
TEST(OpenApp, TheKeysAreLetGoOfBeforeTheAppStartsAndTakenBackWhenItFailsOrEnds) {
  struct Case {
    std::string name;
    std::optional<std::string> executable_error;
    std::optional<std::string> spawn_error;
    std::vector<std::string> keys;
  };
  // In the first case the lookup fails before the keys are let go of, so there is no ticket to
  // hand back.
  const std::vector<Case> cases = {
      {"no program to start", "/usr/bin/tuvo was removed", std::nullopt, {"program gone"}},
      {"a start that fails",
       std::nullopt,
       "cannot start /usr/bin/tuvo: Permission denied",
       {"let go", "start", "taken back 7"}},
      {"an app that ran and ended", std::nullopt, std::nullopt, {"let go", "start", "taken back 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.executable_error = c.executable_error;
    system.spawn_error = c.spawn_error;
    LastOpen last;
    open_app_from_listener(last, system.ports());
    EXPECT_EQ(system.keys, c.keys);
  }
}

}  // namespace
}  // namespace tuvo::listener
