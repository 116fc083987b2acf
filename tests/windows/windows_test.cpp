/*
 * Runs the window code against a fake backend to check where the mascot and chat appear, how they
 * move together and what is saved. A test may write a state file first, and then calls start,
 * which builds the app, registers the hotkey state and creates the windows. Moves are made through
 * user_move, and their effects are read back from the windows, the position store and the shared
 * focus flag.
 */
#include "windows/windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "hotkey/hook.h"
#include "lib/dispatch.h"
#include "shell/fake/fake_backend.h"
#include "shell/plugins/store.h"
#include "support/temp_dir.h"

namespace tuvo::windows {
namespace {

using shell::PhysicalPosition;
using shell::fake::FakeBackend;
using shell::fake::FakeWindow;

class WindowsTest : public ::testing::Test {
 protected:
  // save_state has to run before this, because create_windows places the mascot from the saved
  // position. The raw backend pointer is taken before the move into the builder, which leaves the
  // unique_ptr null.
  void start(std::vector<shell::Monitor> monitors = {FakeBackend::default_monitor()}) {
    auto backend = std::make_unique<FakeBackend>(std::move(monitors));
    fake = backend.get();
    shell::AppBuilder builder(shell::AppConfig{}, std::move(backend));
    builder.plugin(std::make_unique<shell::StorePlugin>(dir.path(), std::chrono::milliseconds(10)));
    builder.invoke_handler(commands::dispatch_command);
    auto built = builder.build();
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(*built);
    app->manage(std::make_shared<hotkey::HookState>());
    auto made = create_windows(*app);
    ASSERT_TRUE(made.ok()) << made.error();
    mascot = fake->window(kMascotLabel);
    chat = fake->window(kChatLabel);
  }

  void save_state(const std::string& json) { std::ofstream(dir.path() / "window-state.json") << json; }

  // Asks the app's store, not the file, so a move can be checked before it is saved. A store that
  // fails to open also gives nullopt.
  std::optional<Json> stored_position() {
    auto store = app->plugin<shell::StorePlugin>()->open(kWindowStateStore);
    if (!store) return std::nullopt;
    return (*store)->get(kMascotPositionKey);
  }

  test::TempDir dir;
  FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
  FakeWindow* mascot = nullptr;
  FakeWindow* chat = nullptr;
};

shell::Monitor monitor(shell::Rect area) {
  return {"m", area, area, 1.0};
}

TEST_F(WindowsTest, FirstStartPlacesTheMascotAndWritesNothing) {
  start({monitor({0, 25, 1440, 875})});
  // Across, 1440 - 184 - 24 = 1232; down, 25 + (875 - 184) / 2 = 370, with the half dropped.
  EXPECT_EQ(*mascot->outer_position(), (PhysicalPosition{1232, 370}));
  EXPECT_TRUE(*mascot->is_visible());
  EXPECT_FALSE(*chat->is_visible());
  EXPECT_TRUE(mascot->options().always_on_top);
  EXPECT_FALSE(mascot->options().decorations);
  EXPECT_TRUE(mascot->options().transparent);
  EXPECT_FALSE(mascot->options().background_throttling);
  EXPECT_EQ(chat->options().width, 420);
  EXPECT_EQ(chat->options().height, 560);
  EXPECT_FALSE(stored_position().has_value());
  // Waits well past the 10 milliseconds given to the store plugin, so that a delayed write would
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window-state.json"));
}

TEST_F(WindowsTest, SavedPositionIsUsedAndAMoveIsStored) {
  save_state(R"({"mascot_position": {"x": 300, "y": 200}})");
  start();
  EXPECT_EQ(*mascot->outer_position(), (PhysicalPosition{300, 200}));
  mascot->user_move({400, 500});
  EXPECT_EQ(stored_position(), (Json{{"x", 400}, {"y", 500}}));
  ASSERT_TRUE(app->plugin<shell::StorePlugin>()->open(kWindowStateStore).value()->save().ok());
  std::ifstream in(dir.path() / "window-state.json");
  EXPECT_EQ(Json::parse(in)["mascot_position"], (Json{{"x", 400}, {"y", 500}}));
}

TEST_F(WindowsTest, BrokenSavedPositionFallsBackToTheDefault) {
  save_state(R"({"mascot_position": {"x": 10.5, "y": 20}})");
  start();
  // One coordinate that is not an integer discards both, so y is 448 and not the saved 20.
  EXPECT_EQ(*mascot->outer_position(), (PhysicalPosition{1920 - 184 - 24, (1080 - 184) / 2}));
}

TEST_F(WindowsTest, ShowChatPlacesItBesideTheMascotAndFocusesIt) {
  save_state(R"({"mascot_position": {"x": 1700, "y": 850}})");
  start();
  auto answer = fake->invoke("mascot", "show_chat");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, "null");
  EXPECT_TRUE(*chat->is_visible());
  EXPECT_TRUE(*chat->is_focused());
  // The mascot is in the right half and lower third, so the chat goes 8 pixels to its left with
  // the bottom edges level, at 1272, 474.
  EXPECT_EQ(*chat->outer_position(), (PhysicalPosition{1700 - 420 - 8, 850 + 184 - 560}));
  EXPECT_TRUE(app->state<hotkey::HookState>()->shared->app_focused.load());
}

TEST_F(WindowsTest, ShowChatBringsAnOffScreenMascotBack) {
  start();
  mascot->user_move({-5000, 100});
  ASSERT_TRUE(fake->invoke("chat", "show_chat").ok);
  // Showing the chat first clamps the mascot to the screen edge and stores that, then places the
  // chat from the new position: 0 + 184 + 8 = 192.
  EXPECT_EQ(*mascot->outer_position(), (PhysicalPosition{0, 100}));
  EXPECT_EQ(stored_position(), (Json{{"x", 0}, {"y", 100}}));
  EXPECT_EQ(*chat->outer_position(), (PhysicalPosition{192, 100}));
}

TEST_F(WindowsTest, TheOpenChatFollowsTheMascotAtTheUsersOffset) {
  save_state(R"({"mascot_position": {"x": 100, "y": 400}})");
  start();
  ASSERT_TRUE(fake->invoke("chat", "show_chat").ok);
  const PhysicalPosition placed = *chat->outer_position();
  // The system's own move right after placing does not count as the user's.
  chat->user_move({placed.x, placed.y + 50});
  // The chat keeps the offset from when it was placed at 292, 212, so it goes to 342, 212 and the
  // shift of 50 down is lost.
  mascot->user_move({150, 400});
  EXPECT_EQ(*chat->outer_position(), (PhysicalPosition{placed.x + 50, placed.y}));

  // 320 milliseconds is past the 300 for which a move counts as the program's own, so the next
  // chat move sets a new offset.
  std::this_thread::sleep_for(std::chrono::milliseconds(320));
  chat->user_move({placed.x + 50, placed.y + 50});
  std::this_thread::sleep_for(std::chrono::milliseconds(320));
  mascot->user_move({100, 400});
  EXPECT_EQ(*chat->outer_position(), (PhysicalPosition{placed.x, placed.y + 50}));
}

TEST_F(WindowsTest, AHiddenChatDoesNotFollow) {
  start();
  const auto before = *chat->outer_position();
  mascot->user_move({500, 500});
  EXPECT_EQ(*chat->outer_position(), before);
}

TEST_F(WindowsTest, ClosingTheChatOnlyHidesIt) {
  start();
  ASSERT_TRUE(fake->invoke("chat", "show_chat").ok);
  EXPECT_TRUE(chat->request_close());
  EXPECT_FALSE(*chat->is_visible());
  // The window must still exist so that it can be shown again, and hiding it clears the focus
  // flag.
  EXPECT_NE(fake->window(kChatLabel), nullptr);
  EXPECT_FALSE(app->state<hotkey::HookState>()->shared->app_focused.load());
}

TEST_F(WindowsTest, WindowCommandsReportFailures) {
  start();
  chat->fail_next("show");
  auto shown = fake->invoke("chat", "show_chat");
  EXPECT_FALSE(shown.ok);
  EXPECT_EQ(shown.body, Json("show failed").dump());
  chat->fail_next("hide");
  EXPECT_EQ(fake->invoke("chat", "hide_chat").body, Json("hide failed").dump());
  EXPECT_EQ(fake->invoke("chat", "focus_chat").body, "null");
  EXPECT_TRUE(*chat->is_focused());
}

TEST(RequireWindow, NamesTheMissingLabel) {
  auto backend = std::make_unique<FakeBackend>();
  shell::AppBuilder builder(shell::AppConfig{}, std::move(backend));
  auto app = builder.build();
  ASSERT_TRUE(app.ok());
  // create_windows is not called in this test, so the label has no window.
  auto found = require_window(**app, "chat");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "window 'chat' does not exist");
}

}  // namespace
}  // namespace tuvo::windows
