// The summon keys against a real X server: a private Xvfb, chords pressed with XTest through
// xdotool, and the keyboard-access probe with and without a display.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "hotkey/summon.h"
#include "platform/keyboard_access.h"
#include "platform/process.h"
#include "settings/support/core_app.h"
#include "support/temp_dir.h"

namespace tuvo::hotkey {
namespace {

using namespace std::chrono_literals;

class X11Summon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!platform::find_program("Xvfb") || !platform::find_program("xdotool")) return;
    platform::ProcessOptions options;
    options.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    options.capture_stdout = true;
    auto started = platform::ChildProcess::spawn(options);
    if (!started) return;
    xvfb_ = new platform::ChildProcess(std::move(*started));
    std::string number;
    char c = 0;
    while (::read(xvfb_->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) return;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  static void TearDownTestSuite() {
    if (xvfb_ == nullptr) return;
    xvfb_->kill(SIGTERM);
    if (!xvfb_->wait_for(5s)) xvfb_->kill(SIGKILL);
    delete xvfb_;  // reaps
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "needs Xvfb and xdotool";
    core_ = std::make_unique<test::CoreApp>(dir_.path(), test::CoreAppOptions{.extra_plugins = [](auto& builder) {
                                              builder.plugin(std::make_unique<shell::GlobalShortcutPlugin>());
                                            }});
  }

  static void press(const std::string& keys) {
    platform::ProcessOptions options;
    options.argv = {"xdotool", "key", keys};
    options.env_overrides["DISPLAY"] = display_;
    auto done = platform::run_process(options, 20s);
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(done->exit_code, 0) << done->stderr_text;
  }

  // Runs the main thread a while so that late or doubled summons would show.
  size_t summons_after_settling() {
    core_->fake().pump_until([] { return false; }, 400ms);
    return core_->events("mascot", kSummonEvent).size();
  }

  static inline platform::ChildProcess* xvfb_ = nullptr;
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

TEST_F(X11Summon, ADisplayWithXTestCountsAsKeyboardAccess) {
  EXPECT_TRUE(platform::probe_keyboard_access());
  std::string saved = display_;
  ::setenv("DISPLAY", ":9999", 1);  // nothing listens there
  EXPECT_FALSE(platform::probe_keyboard_access());
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(platform::probe_keyboard_access());
  ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace tuvo::hotkey
