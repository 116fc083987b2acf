// Global shortcuts against a real X server: a private Xvfb, keys pressed with XTest (xdotool
// without --window), and a second client competing for the same chord.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "shell/plugins/global_shortcut.h"
#include "support/private_x_server.h"

namespace tuvo::shell {
namespace {

using namespace std::chrono_literals;

// Evaluates the expression once and prints its error on failure. ASSERT_TRUE returns from the
// enclosing function, so this fits only in functions returning void.
#define ASSERT_OK(expr)                      \
  do {                                       \
    auto status_ = (expr);                   \
    ASSERT_TRUE(status_) << status_.error(); \
  } while (false)

// The X server is shared by the whole suite, while each test gets a new app and plugin. Key state
// on the server therefore outlives a test, and tests must undo what they toggle or hold.
class X11Shortcuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_.start();
    // Without a server, operator-> gives null, so the display is read only once ready() holds.
    if (server_.ready()) display_ = server_->display();
  }

  static void TearDownTestSuite() { server_.stop(); }

  void SetUp() override {
    // Checked first, because xdotool() below goes through the server pointer.
    ASSERT_TRUE(server_.ready());
    auto backend = std::make_unique<fake::FakeBackend>();
    // Taken before the backend is moved into the builder; the tests pump the main loop through it.
    fake_ = backend.get();
    AppBuilder builder(AppConfig{}, std::move(backend));
    builder.plugin(std::make_unique<GlobalShortcutPlugin>());
    auto built = builder.build();
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    plugin_ = app_->plugin<GlobalShortcutPlugin>();
  }

  // A failed assertion here returns from this helper only; the test is marked failed but goes on.
  static void xdotool(const std::vector<std::string>& args) {
    auto done = server_->xdotool(args);
    ASSERT_TRUE(done) << done.error();
  }

  // Runs the main thread for a while, so late or doubled presses would show.
  void settle(std::chrono::milliseconds time = 300ms) {
    // The condition never holds, so pumping lasts the full time.
    fake_->pump_until([] { return false; }, time);
  }

  // Dereferences the result unchecked, so the text must be a valid chord.
  static Shortcut chord(const char* text) { return *parse_shortcut(text); }

  static inline test::SuiteXServer server_;
  static inline std::string display_;
  fake::FakeBackend* fake_ = nullptr;
  std::unique_ptr<App> app_;
  GlobalShortcutPlugin* plugin_ = nullptr;
};

TEST_F(X11Shortcuts, OnePressIsReportedOnceOnTheMainThread) {
  int presses = 0;
  std::thread::id thread;
  ASSERT_TRUE(plugin_->register_shortcut(chord("CommandOrControl+Shift+Y"), [&] {
    ++presses;
    thread = std::this_thread::get_id();
  }));
  // Spelled differently from the registration: both texts must parse to the same chord.
  EXPECT_TRUE(plugin_->is_registered(chord("ctrl+shift+y")));
  xdotool({"key", "ctrl+shift+y"});
  EXPECT_TRUE(fake_->pump_until([&] { return presses >= 1; }));
  // The wait above ends at the first press, so a doubled one would only show up now.
  settle();
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(thread, std::this_thread::get_id());

  // Other modifiers, or the key alone, do not fire.
  xdotool({"key", "ctrl+y"});
  xdotool({"key", "y"});
  settle();
  EXPECT_EQ(presses, 1);
}

// (Ctrl+Alt+F-keys are taken by the server itself for switching consoles.)
TEST_F(X11Shortcuts, FiresWithCapsLockAndNumLockOn) {
  int presses = 0;
  auto registered = plugin_->register_shortcut(chord("ctrl+alt+k"), [&] { ++presses; });
  ASSERT_TRUE(registered) << registered.error();
  // X reports both locks as modifiers, so a grab for exactly Ctrl+Alt would not match while they
  // are on.
  xdotool({"key", "Caps_Lock", "Num_Lock"});
  xdotool({"key", "ctrl+alt+k"});
  // A second press switches the locks off again for the tests that share this server.
  xdotool({"key", "Caps_Lock", "Num_Lock"});
  EXPECT_TRUE(fake_->pump_until([&] { return presses >= 1; }));
  settle();
  EXPECT_EQ(presses, 1);
}

// The shortcut recorder names keypad keys by their codes ("Numpad7", "NumpadAdd").
TEST_F(X11Shortcuts, KeypadKeysCanBeChords) {
  int sevens = 0;
  int pluses = 0;
  ASSERT_OK(plugin_->register_shortcut(chord("ctrl+shift+Numpad7"), [&] { ++sevens; }));
  ASSERT_OK(plugin_->register_shortcut(chord("ctrl+shift+NumpadAdd"), [&] { ++pluses; }));
  // With Num Lock on, the keypad key gives the digit 7 instead of Home.
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "ctrl+shift+KP_7", "ctrl+shift+KP_Add"});
  xdotool({"key", "Num_Lock"});
  EXPECT_TRUE(fake_->pump_until([&] { return sevens >= 1 && pluses >= 1; }));
  settle();
  EXPECT_EQ(sevens, 1);
  EXPECT_EQ(pluses, 1);
}

TEST_F(X11Shortcuts, HeldKeyWithAutoRepeatCountsOnce) {
  int presses = 0;
  ASSERT_OK(plugin_->register_shortcut(chord("Super+Space"), [&] { ++presses; }));
  // Pressed without a release, so the server starts repeating the key.
  xdotool({"keydown", "super+space"});
  // Longer than the server's auto-repeat delay.
  settle(1500ms);
  xdotool({"keyup", "super+space"});
  settle();
  EXPECT_EQ(presses, 1);
  // A release followed by a new press must count again; ignoring repeats may not swallow it.
  xdotool({"key", "super+space"});
  EXPECT_TRUE(fake_->pump_until([&] { return presses >= 2; }));
  settle();
  EXPECT_EQ(presses, 2);
}

TEST_F(X11Shortcuts, ChordHeldByAnotherProgramFailsClearly) {
  auto other = make_x11_shortcut_backend();
  // X grants a key grab to one client at a time, so this one makes the plugin's own attempt fail.
  auto held = other->grab(chord("ctrl+shift+u"), [] {});
  ASSERT_TRUE(held) << held.error();
  auto taken = plugin_->register_shortcut(chord("ctrl+shift+u"), [] {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "ctrl+shift+u is already taken by another program");
  // A refused grab must not leave the chord listed as registered.
  EXPECT_FALSE(plugin_->is_registered(chord("ctrl+shift+u")));

  // Once the other program lets go, it can be had.
  ASSERT_TRUE(other->ungrab(chord("ctrl+shift+u")));
  EXPECT_TRUE(plugin_->register_shortcut(chord("ctrl+shift+u"), [] {}));
}

TEST_F(X11Shortcuts, UnregisteredChordStopsFiringAndDoublesAreRefused) {
  int presses = 0;
  auto y = chord("ctrl+shift+y");
  ASSERT_OK(plugin_->register_shortcut(y, [&] { ++presses; }));
  // The second handler is refused even though the chord belongs to this same plugin.
  EXPECT_FALSE(plugin_->register_shortcut(y, [] {}));
  ASSERT_TRUE(plugin_->unregister(y));
  EXPECT_FALSE(plugin_->unregister(y));
  xdotool({"key", "ctrl+shift+y"});
  settle();
  EXPECT_EQ(presses, 0);

  ASSERT_OK(plugin_->register_shortcut(y, [&] { ++presses; }));
  // Adds 10 instead of 1, so a wrong total tells which chord still fires: 1 for the first, 10 for
  // this one, 11 for both.
  ASSERT_OK(plugin_->register_shortcut(chord("ctrl+shift+F5"), [&] { presses += 10; }));
  ASSERT_TRUE(plugin_->unregister_all());
  EXPECT_FALSE(plugin_->is_registered(y));
  xdotool({"key", "ctrl+shift+y", "ctrl+shift+F5"});
  // Nothing is expected, so there is no event to wait for; the fixed time gives a stray press the
  // chance to arrive.
  settle();
  EXPECT_EQ(presses, 0);
}

}  // namespace
}  // namespace tuvo::shell
