// The summon keys against a real X server: a private Xvfb, chords pressed with XTest through
// xdotool, and the keyboard-access probe with and without a display.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "hotkey/hook.h"
#include "hotkey/summon.h"
#include "platform/keyboard_access.h"
#include "platform/process.h"
#include "settings/support/core_app.h"
#include "support/private_x_server.h"
#include "support/temp_dir.h"

namespace tuvo::hotkey {
namespace {

using namespace std::chrono_literals;

class X11Summon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_.start();
    if (server_.ready()) display_ = server_->display();
  }

  static void TearDownTestSuite() { server_.stop(); }

  void SetUp() override {
    ASSERT_TRUE(server_.ready());
    core_ = std::make_unique<test::CoreApp>(dir_.path(), test::CoreAppOptions{.extra_plugins = [](auto& builder) {
                                              builder.plugin(std::make_unique<shell::GlobalShortcutPlugin>());
                                            }});
  }

  static void press(const std::string& keys) {
    auto done = server_->xdotool({"key", keys});
    ASSERT_TRUE(done) << done.error();
  }

  // Runs the main thread a while so that late or doubled summons would show.
  size_t summons_after_settling() {
    core_->fake().pump_until([] { return false; }, 400ms);
    return core_->events("mascot", kSummonEvent).size();
  }

  static inline test::SuiteXServer server_;
  static inline std::string display_;
  test::TempDir dir_;
  std::unique_ptr<test::CoreApp> core_;
};

TEST_F(X11Summon, TheDefaultChordSummonsOncePerPress) {
  Summon summon{.mode = SummonMode::Chord, .threshold_ms = 400, .chord = std::string(kDefaultChord)};
  ASSERT_TRUE(apply_summon_settings(core_->app(), summon, false).ok());
  press("ctrl+shift+y");
  EXPECT_EQ(summons_after_settling(), 1U);
  press("ctrl+shift+y");
  EXPECT_EQ(summons_after_settling(), 2U);
  EXPECT_TRUE(core_->events("chat", kSummonEvent).empty());
}

TEST_F(X11Summon, ChangingTheChordMovesTheGrab) {
  Summon summon{.mode = SummonMode::Chord, .threshold_ms = 400, .chord = std::string(kDefaultChord)};
  ASSERT_TRUE(apply_summon_settings(core_->app(), summon, false).ok());
  summon.chord = "Alt+Shift+K";
  ASSERT_TRUE(apply_summon_settings(core_->app(), summon, false).ok());
  press("ctrl+shift+y");
  EXPECT_EQ(summons_after_settling(), 0U);
  press("alt+shift+k");
  EXPECT_EQ(summons_after_settling(), 1U);
}

// Keyboard access is what the Hold-Y hook needs (XInput 2.1 and its grabs), whatever else the
// display offers: a server without XTEST still counts, and the hook does start on it.
TEST_F(X11Summon, KeyboardAccessIsWhatTheHookNeeds) {
  EXPECT_TRUE(platform::probe_keyboard_access());
  {
    auto without_xtest = test::PrivateXServer::start({"-extension", "XTEST"});
    ASSERT_TRUE(without_xtest) << without_xtest.error();
    EXPECT_TRUE(platform::probe_keyboard_access()) << "a display without XTEST";
    HookState hook;
    auto started = start_key_hook(hook, nullptr);
    EXPECT_TRUE(started.ok()) << started.error();
  }
  ::setenv("DISPLAY", ":9999", 1);  // nothing listens there
  EXPECT_FALSE(platform::probe_keyboard_access());
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(platform::probe_keyboard_access());
  ::setenv("DISPLAY", display_.c_str(), 1);
}

}  // namespace
}  // namespace tuvo::hotkey
