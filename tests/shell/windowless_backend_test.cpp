/*
 * Runs the app on the backend without windows and checks its main loop, exit signals and the
 * answers to window, tray and dialog calls. Work from any thread is queued and runs inside run(),
 * which returns the exit code. Signals are sent to the test process itself, so they may only be
 * raised while an app has its handlers installed.
 */
#include "shell/windowless_backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/config.h"

namespace tuvo::shell {
namespace {

// Returns null when the build fails, so each caller asserts on the result before using it.
std::unique_ptr<App> windowless_app(std::function<Status(App&)> setup = nullptr) {
  AppBuilder builder(AppConfig{}, make_windowless_backend());
  if (setup) builder.setup(std::move(setup));
  auto built = builder.build();
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
  return built.ok() ? std::move(*built) : nullptr;
}

TEST(WindowlessBackend, WorkPostedFromOtherThreadsRunsOnTheLoopInOrder) {
  auto app = windowless_app();
  ASSERT_TRUE(app);
  const auto loop_thread = std::this_thread::get_id();
  std::vector<int> seen;
  bool all_on_loop = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      app->run_on_main([&, i] {
        // Tasks run one after another on the loop thread, so the flag and the list need no lock;
        // both are read only after the loop has ended.
        all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
        seen.push_back(i);
      });
    }
    // Asked for after the hundred tasks, so they must all have run by the time the loop ends with
    // 3.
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
  auto app = windowless_app([&](App&) -> Status {
    ran = true;
    return fail("no lock");
  });
  ASSERT_TRUE(app);
  // The failed hook ends the loop by itself with code 1; no exit call is needed.
  EXPECT_EQ(run(*app, nullptr), 1);
  EXPECT_TRUE(ran);
}

TEST(WindowlessBackend, EachExitSignalAsksForExitZeroThroughTheRunEventHandler) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // The signal is sent from the setup hook, when the backend exists and its handlers have
    // replaced the default action, which would kill the test.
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
    // The code is 0, not the signal number, and the request goes through the same event as an
    // ordinary exit.
    EXPECT_EQ(requests[0], 0) << signal;
    EXPECT_EQ(events.back(), RunEvent::Type::Exit) << signal;
  }
}

TEST(WindowlessBackend, ThePreviousSignalHandlersComeBackWhenItGoes) {
  struct sigaction before {};
  // With a null new action, sigaction only reads the current one and changes nothing.
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
  {
    // The app lives only in this scope; its end destroys the backend, which must put the old
    // handler back.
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
  // Having no monitors is a success with an empty list, while asking for a window or a tray is an
  // error.
  ASSERT_TRUE(monitors.ok());
  EXPECT_TRUE(monitors->empty());
  EXPECT_TRUE(app->emit("any", nullptr).ok());

  std::optional<DialogAnswer::Button> button;
  bool file_cancelled = false;
  app->show_message_dialog({.title = "t", .message = "m"}, [&](DialogAnswer answer) { button = answer.button; });
  app->show_file_dialog({}, [&](const std::optional<std::vector<std::string>>& paths) {
    file_cancelled = !paths.has_value();
    // The file dialog was opened second, so its callback ends the loop after the message dialog's
    // answer.
    app->exit(0);
  });
  // The callbacks wait for the loop: a caller never sees its callback run before the show call has
  // returned.
  EXPECT_FALSE(button.has_value()) << "answered inside the caller";
  EXPECT_EQ(run(*app, nullptr), 0);
  EXPECT_EQ(button, DialogAnswer::Button::Cancel);
  EXPECT_TRUE(file_cancelled);
}

}  // namespace
}  // namespace tuvo::shell
