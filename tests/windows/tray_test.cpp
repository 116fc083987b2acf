/*
 * Drives the tray menu through a fake backend and looks at what comes out: events sent to windows,
 * dialogs, popups and the quit code. The fixture routes menu picks to handle_menu_event and
 * invokes to dispatch_command, then creates both windows and the tray. Tests pick an entry and
 * pump the fake before they check the effect. The uninstall tests also put a recording launch
 * agent in the app, so they can tell whether an uninstall really ran.
 */
#include "windows/tray.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/dispatch.h"
#include "listener/agent.h"
#include "settings/support/log_capture.h"
#include "shell/fake/fake_backend.h"
#include "shell/log.h"
#include "support/fake_app.h"
#include "support/recording_launch_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "windows/tray_icon.h"
#include "windows/windows.h"

namespace tuvo::windows {
namespace {

using shell::fake::FakeBackend;

class TrayTest : public ::testing::Test {
 protected:
  // A failed ASSERT here also keeps the test body from running, so the tests can use fake and app
  // unchecked.
  void SetUp() override {
    auto built = test::build_fake_app([](auto& b) {
      b.invoke_handler(commands::dispatch_command);
      b.menu_handler(handle_menu_event);
    });
    ASSERT_TRUE(built.ok()) << built.error();
    fake = built->fake;
    app = std::move(built->app);
    ASSERT_TRUE(app->create_window(mascot_window_options()).ok());
    ASSERT_TRUE(app->create_window(chat_window_options()).ok());
    ASSERT_TRUE(create_tray(*app).ok());
  }

  FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
};

TEST_F(TrayTest, TheTrayHasItsIdTooltipIconAndFiveEntries) {
  const auto& tray = fake->tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->id, "tuvo-tray");
  EXPECT_EQ(tray->tooltip, "Tuvo");
  EXPECT_TRUE(tray->menu_on_left_click);
  EXPECT_EQ(tray->icon_width, 53);
  EXPECT_EQ(tray->icon_height, 72);
  // 53 by 72 pixels at 4 bytes each make 15264 bytes.
  EXPECT_EQ(tray->icon_rgba.size(), 15264U);
  const auto& items = tray->menu.items;
  // Asserted, since the indexes below would run past the end of a shorter list. The separator
  // counts as one of the five.
  ASSERT_EQ(items.size(), 5U);
  EXPECT_EQ(items[0].id, "toggle");
  EXPECT_EQ(items[0].text, "Show / Hide");
  EXPECT_EQ(items[1].id, "about");
  EXPECT_EQ(items[1].text, "About");
  EXPECT_TRUE(items[2].separator);
  EXPECT_EQ(items[3].id, "quit");
  EXPECT_EQ(items[3].text, "Quit Tuvo");
  EXPECT_EQ(items[4].id, "uninstall");
  EXPECT_EQ(items[4].text, "Uninstall Tuvo\u2026");
}

TEST_F(TrayTest, TheIconHasTransparentAndOpaquePixels) {
  const auto pixels = tray_icon_rgba();
  size_t clear = 0;
  size_t opaque = 0;
  // Starts at the fourth byte, the alpha value, and steps one pixel at a time. Partly transparent
  // pixels count as opaque here.
  for (size_t i = 3; i < pixels.size(); i += 4) (pixels[i] == 0 ? clear : opaque)++;
  EXPECT_GT(clear, 100U);
  EXPECT_GT(opaque, 100U);
}

TEST_F(TrayTest, ToggleAndAboutGoToTheMascotOnly) {
  fake->choose_menu_item("toggle");
  fake->choose_menu_item("about");
  // An unknown id must do nothing, which the count of two events below confirms.
  fake->choose_menu_item("something-else");
  fake->pump();
  const auto& events = fake->window(kMascotLabel)->events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].event, "tray:toggle");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(events[1].event, "tray:about");
  EXPECT_TRUE(fake->window(kChatLabel)->events().empty());
  EXPECT_FALSE(fake->quit_code().has_value());
}

TEST_F(TrayTest, QuitExitsWithCodeZero) {
  fake->choose_menu_item("quit");
  fake->pump();
  EXPECT_EQ(fake->quit_code(), 0);
}

TEST_F(TrayTest, UninstallAsksFirstAndRunsAtMostOnce) {
  test::TempDir home;
  test::ScopedHome scoped_home(home.path().string());
  // The test keeps its own reference, so it can read the recorded calls after the app has used the
  // agent.
  auto agent = std::make_shared<test::RecordingLaunchAgent>(home.path() / "autostart");
  app->manage(std::make_shared<listener::LaunchAgent>(listener::LaunchAgent{agent}));
  test::LogCapture logs;
  // Both picks are answered with Uninstall, so two dialogs appear but one uninstall runs. The
  // limit therefore applies after the answer, not when the entry is picked.
  fake->queue_dialog_answer({shell::DialogAnswer::Button::Yes, "Uninstall"});
  fake->queue_dialog_answer({shell::DialogAnswer::Button::Yes, "Uninstall"});
  fake->choose_menu_item("uninstall");
  fake->choose_menu_item("uninstall");
  ASSERT_TRUE(fake->pump_until([&] { return fake->quit_code().has_value(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second uninstall would show by now
  ASSERT_EQ(fake->dialogs_shown().size(), 2U);
  const auto& dialog = fake->dialogs_shown()[0];
  EXPECT_EQ(dialog.title, "Uninstall Tuvo?");
  EXPECT_EQ(dialog.yes_label, "Uninstall");
  EXPECT_EQ(dialog.no_label, "Uninstall and Delete Data");
  EXPECT_EQ(dialog.cancel_label, "Cancel");
  EXPECT_EQ(logs.count(log::Level::Info, "uninstalling Tuvo (delete data: false)"), 1);
  EXPECT_EQ(agent->calls(), std::vector<std::string>{"print"}) << "one uninstall asked the agent once";
  EXPECT_EQ(fake->quit_code(), 0);
}

TEST_F(TrayTest, CancelUninstallsNothing) {
  auto agent = std::make_shared<test::RecordingLaunchAgent>("/nonexistent");
  app->manage(std::make_shared<listener::LaunchAgent>(listener::LaunchAgent{agent}));
  fake->queue_dialog_answer({shell::DialogAnswer::Button::Cancel, "Cancel"});
  fake->choose_menu_item("uninstall");
  // Nothing signals that no uninstall is coming, so the test waits a moment and then pumps
  // whatever was posted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fake->pump();
  EXPECT_TRUE(agent->calls().empty());
  EXPECT_FALSE(fake->quit_code().has_value());
}

TEST(UninstallChoice, FollowsTheButtonOrItsLabel) {
  using B = shell::DialogAnswer::Button;
  EXPECT_EQ(uninstall_choice({B::Yes, ""}), UninstallChoice::Uninstall);
  EXPECT_EQ(uninstall_choice({B::No, ""}), UninstallChoice::UninstallAndDeleteData);
  EXPECT_EQ(uninstall_choice({B::Cancel, ""}), UninstallChoice::Keep);
  // A known label decides even against the button: Cancel with the text Uninstall uninstalls. With
  // an empty label, as above, the button decides.
  EXPECT_EQ(uninstall_choice({B::Cancel, "Uninstall"}), UninstallChoice::Uninstall);
  EXPECT_EQ(uninstall_choice({B::Cancel, "Uninstall and Delete Data"}), UninstallChoice::UninstallAndDeleteData);
  EXPECT_EQ(uninstall_choice({B::Yes, "Cancel"}), UninstallChoice::Keep);
}

TEST_F(TrayTest, TheContextMenuOpensOverTheCallingWindow) {
  auto answer = fake->invoke("chat", "show_context_menu");
  ASSERT_TRUE(answer.ok) << answer.body;
  ASSERT_TRUE(fake->window(kChatLabel)->last_popup().has_value());
  EXPECT_EQ(fake->window(kChatLabel)->last_popup()->items.size(), 5U);
  EXPECT_FALSE(fake->window(kMascotLabel)->last_popup().has_value());

  // No window has this label. The error comes back as a JSON string, so the expected text is
  // dumped with its quotes.
  auto stray = fake->invoke("elsewhere", "show_context_menu");
  EXPECT_EQ(stray.body, Json("current webview is not a WebviewWindow").dump());
}

}  // namespace
}  // namespace tuvo::windows
