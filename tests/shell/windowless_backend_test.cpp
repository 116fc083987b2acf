/*
 * Checks an app whose backend runs an event loop but has no windows, by building it, running it on
 * the test's own thread and comparing the exit code and run events. Work, signals and the end of
 * the X server reach the loop from outside it, while setup hooks and dialog callbacks run inside
 * it. Most tests turn display following off, so they need no X server; the last two leave the
 * options at their defaults and depend on the display.
 */
#include "shell/windowless_backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/config.h"
#include "support/eventually.h"
#include "support/private_x_server.h"
#include "support/scoped_env.h"

namespace tuvo::shell {
namespace {

Result<std::unique_ptr<App>> build_windowless(std::function<Status(App&)> setup, WindowlessOptions options) {
  AppBuilder builder(AppConfig{}, make_windowless_backend(options));
  if (setup) builder.setup(std::move(setup));
  return builder.build();
}

// The loop alone, without a display to follow.
std::unique_ptr<App> windowless_app(std::function<Status(App&)> setup = nullptr,
                                    WindowlessOptions options = {.follow_display = false}) {
  // ASSERT macros return void and cannot be used here, so a failed build is recorded and null
  // returned; each caller then asserts on the pointer before using it.
  auto built = build_windowless(std::move(setup), options);
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
  return built.ok() ? std::move(*built) : nullptr;
}

TEST(WindowlessBackend, WorkPostedFromOtherThreadsRunsOnTheLoopInOrder) {
  auto app = windowless_app();
  ASSERT_TRUE(app);
  // The loop runs on the thread that calls run, which is this one.
  const auto loop_thread = std::this_thread::get_id();
  // No lock is needed: the posted work writes these on the loop thread, and the checks read them
  // there after the run has ended.
  std::vector<int> seen;
  bool all_on_loop = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      app->run_on_main([&, i] {
        all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
        seen.push_back(i);
      });
    }
    // Asked for after the 100 posts, so the checks below also show that work queued before an exit
    // still runs.
    app->exit(3);
  });
  const int code = run(*app, nullptr);
  poster.join();
  EXPECT_EQ(code, 3);
  ASSERT_EQ(seen.size(), 100U);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(all_on_loop);
}

TEST(WindowlessBackend, TheSetupHookRunsOnceTheLoopRunsAndItsFailureEndsTheRun) {
  bool ran = false;
  // The failed setup makes run return 1, whereas the build itself succeeds.
  auto app = windowless_app([&](App&) -> Status {
    ran = true;
    return fail("no lock");
  });
  ASSERT_TRUE(app);
  EXPECT_EQ(run(*app, nullptr), 1);
  EXPECT_TRUE(ran);
}

TEST(WindowlessBackend, EachExitSignalAsksForExitZeroThroughTheRunEventHandler) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // Sending from the setup hook means the signal comes only once the run has begun. The detached
    // thread holds its own copy of the number, so it may outlive the hook.
    auto app = windowless_app([signal](App&) -> Status {
      // From another thread: a signal may land on any of the process's threads.
      std::thread([signal] { ::kill(::getpid(), signal); }).detach();
      return {};
    });
    ASSERT_TRUE(app);
    std::vector<std::optional<int>> requests;
    std::vector<RunEvent::Type> events;
    const int code = run(*app, [&](App&, RunEvent& event) {
      events.push_back(event.type);
      if (event.type == RunEvent::Type::ExitRequested) requests.push_back(event.code);
    });
    EXPECT_EQ(code, 0) << signal;
    ASSERT_EQ(requests.size(), 1U) << signal;
    // The code is present and 0, as opposed to an empty optional.
    EXPECT_EQ(requests[0], 0) << signal;
    EXPECT_EQ(events.back(), RunEvent::Type::Exit) << signal;
  }
}

TEST(WindowlessBackend, ThePreviousSignalHandlersComeBackWhenItGoes) {
  struct sigaction before {};
  // With a null new action, sigaction only reads the current handler.
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
  {
    // The inner scope destroys the app before the handler is read again.
    auto app = windowless_app();
    ASSERT_TRUE(app);
    struct sigaction during {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &during), 0);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(WindowlessBackend, HasNoWindowsTrayOrMonitorsAndDialogsAnswerDismissed) {
  auto app = windowless_app();
  ASSERT_TRUE(app);
  auto window = app->create_window({.label = "mascot"});
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error(), "this process has no windows (asked for 'mascot')");
  EXPECT_EQ(app->get_window("mascot"), nullptr);
  EXPECT_TRUE(app->windows().empty());
  EXPECT_FALSE(app->create_tray({}).ok());
  auto monitors = app->available_monitors();
  ASSERT_TRUE(monitors.ok());
  EXPECT_TRUE(monitors->empty());
  EXPECT_TRUE(app->emit("any", nullptr).ok());

  std::optional<DialogAnswer::Button> button;
  bool file_cancelled = false;
  app->show_message_dialog({.title = "t", .message = "m"}, [&](DialogAnswer answer) { button = answer.button; });
  // This callback ends the run, so the message dialog must have been answered by then for the
  // button check to pass.
  app->show_file_dialog({}, [&](const std::optional<std::vector<std::string>>& paths) {
    file_cancelled = !paths.has_value();
    app->exit(0);
  });
  EXPECT_FALSE(button.has_value()) << "answered inside the caller";
  EXPECT_EQ(run(*app, nullptr), 0);
  EXPECT_EQ(button, DialogAnswer::Button::Cancel);
  EXPECT_TRUE(file_cancelled);
}

TEST(WindowlessBackend, WithoutItsDisplayItCannotStart) {
  // The cast gives both list elements the type const char*, which the deduced initializer list
  // requires.
  for (const char* display : {static_cast<const char*>(nullptr), ":9876"}) {
    test::ScopedEnv env("DISPLAY", display);
    auto built = build_windowless(nullptr, {});
    ASSERT_FALSE(built.ok()) << (display ? display : "no DISPLAY");
    EXPECT_EQ(built.error(), "the window system could not start: cannot open the X display");
  }
}

// The X server ends, as it does when the user logs out: the run ends with code 1, through the
// run events, also when the server was gone before the loop ran any work.
TEST(WindowlessBackend, TheRunEndsWithItsDisplay) {
  for (const bool gone_before_the_run : {false, true}) {
    test::ScopedEnv env("DISPLAY", nullptr);
    auto started = test::PrivateXServer::start();
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<test::PrivateXServer> server = std::move(*started);
    bool set_up = false;
    auto app = windowless_app(
        [&](App&) -> Status {
          set_up = true;
          // In the first pass the display ends here, while the loop is already running the hook.
          server.reset();  // waits until the server has ended
          return {};
        },
        {});
    ASSERT_TRUE(app);
    // The app has to be built while the server is up, because opening the display is part of
    // building; only then is the server ended.
    if (gone_before_the_run) server.reset();
    std::vector<std::pair<RunEvent::Type, std::optional<int>>> events;
    // A run that does not end with its display is ended after a while with another code.
    std::atomic<bool> ended{false};
    // Code 99 cannot be confused with the expected 1, so a run that outlasts its display fails the
    // check after ten seconds instead of hanging the test.
    std::thread watchdog([&] {
      if (!test::eventually([&] { return ended.load(); }, std::chrono::seconds(10))) app->exit(99);
    });
    const int code = run(*app, [&](App&, RunEvent& event) { events.emplace_back(event.type, event.code); });
    // Set before the join, so the watchdog stops waiting and leaves without calling exit.
    ended = true;
    watchdog.join();
    EXPECT_EQ(code, 1) << gone_before_the_run;
    EXPECT_EQ(set_up, !gone_before_the_run) << "nothing runs once the display has gone";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::pair(RunEvent::Type::Exit, std::optional<int>(1)));
  }
}

}  // namespace
}  // namespace tuvo::shell
