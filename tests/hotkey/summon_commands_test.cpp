/*
 * Calls the summon commands by name, as a page would, and checks both their answers and what they
 * leave behind in the app. The capture pair lifts the chord's grab while a new chord is being
 * typed and then puts it back from the remembered chord. Pausing works on the hook's shared state,
 * and the launch flag is handed out once.
 */
#include <gtest/gtest.h>

#include "hotkey/launch_summon.h"
#include "hotkey/summon_fixture.h"

namespace tuvo::hotkey {
namespace {

using SummonCommands = SummonFixture;

TEST_F(SummonCommands, GetNoticeAnswersThePendingNoticeWithoutClearingIt) {
  EXPECT_EQ(core->invoke("get_notice").body, "null");
  set_pending(unavailable_notice("Alt+K"));
  for (int i = 0; i < 2; ++i) {
    auto answer = core->invoke("get_notice");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, R"({"message":"Hold-Y is unavailable. Using Alt+K instead.","action":null})");
  }
}

TEST_F(SummonCommands, CaptureSuspendsAndRestoresTheRememberedChord) {
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon(), false).ok());
  ASSERT_TRUE(core->invoke("summon_capture_start").ok);
  EXPECT_TRUE(grabbed().empty());
  // The chord stays remembered although its grab is gone; the end command relies on this to know
  // what to register again.
  EXPECT_EQ(registered_chord(), std::string(kDefaultChord));
  ASSERT_TRUE(core->invoke("summon_capture_end").ok);
  EXPECT_EQ(grabbed(), std::vector<std::string>{std::string(kDefaultGrab)});
  // Without a preceding start the chord is registered again, once.
  ASSERT_TRUE(core->invoke("summon_capture_end").ok);
  EXPECT_EQ(grabbed(), std::vector<std::string>{std::string(kDefaultGrab)});
}

// Hold-Y mode has no remembered chord, so the end command succeeds with nothing to restore.
TEST_F(SummonCommands, CaptureInHoldYModeRegistersNothing) {
  ASSERT_TRUE(apply_summon_settings(app(), hold_y_summon(), false).ok());
  ASSERT_TRUE(core->invoke("summon_capture_start").ok);
  ASSERT_TRUE(core->invoke("summon_capture_end").ok);
  EXPECT_TRUE(grabbed().empty());
}

TEST_F(SummonCommands, CaptureFailuresAreAnswered) {
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon(), false).ok());
  grabs->fail_ungrab = true;
  EXPECT_FALSE(core->invoke("summon_capture_start").ok);
  grabs->fail_ungrab = false;
  ASSERT_TRUE(core->invoke("summon_capture_start").ok);
  grabs->grab_failures_left = 1;
  auto end = core->invoke("summon_capture_end");
  EXPECT_FALSE(end.ok);
  // The error names the chord as configured, not the translated form that the grabber sees.
  EXPECT_NE(end.body.find("could not register 'CommandOrControl+Shift+Y'"), std::string::npos) << end.body;
}

TEST_F(SummonCommands, PausingResetsThePressOnlyOnTheChange) {
  hook().requested_threshold_ms = 100;
  hook().hold = HoldState::pending(3);
  ASSERT_EQ(core->invoke("summon_set_paused", {{"paused", true}}).body, "null");
  EXPECT_TRUE(hook().paused.load());
  EXPECT_EQ(hook().hold, HoldState::idle());
  // The reset takes the requested threshold over through the clamp, which raises 100 to 250.
  EXPECT_EQ(hook().threshold_ms, 250U);
  hook().hold = HoldState::pending(4);
  ASSERT_TRUE(core->invoke("summon_set_paused", {{"paused", true}}).ok);
  EXPECT_EQ(hook().hold, HoldState::pending(4)) << "already paused";
  // Both pause calls are logged, although the second changed nothing.
  EXPECT_EQ(logs.count(log::Level::Info, "hold-Y paused for Settings"), 2);
  ASSERT_TRUE(core->invoke("summon_set_paused", {{"paused", false}}).ok);
  EXPECT_FALSE(hook().paused.load());
  EXPECT_EQ(hook().hold, HoldState::pending(4)) << "resuming leaves the press";
  EXPECT_TRUE(logs.has_target("hold-Y resumed", "app_lib::hotkey"));
  // A value of the wrong type and a missing argument are both answered as failures.
  EXPECT_FALSE(core->invoke("summon_set_paused", {{"paused", "yes"}}).ok);
  EXPECT_FALSE(core->invoke("summon_set_paused").ok);
}

TEST_F(SummonCommands, LaunchSummonIsTakenOnce) {
  // The setter takes no app, so the flag is not tied to this fixture's fresh one and needs a known
  // value first.
  set_launch_summon(false);
  EXPECT_EQ(core->invoke("take_launch_summon").body, "false");
  set_launch_summon(true);
  EXPECT_EQ(core->invoke("take_launch_summon").body, "true");
  EXPECT_EQ(core->invoke("take_launch_summon").body, "false");
}

}  // namespace
}  // namespace tuvo::hotkey
