/*
 * Covers the building blocks of the summon keys: the threshold clamp, the hook's switches, and the
 * step that applies one mode and retires the other. Applying the chord turns the hook off and
 * moves the grab; applying Hold-Y starts the hook if needed, enables it and drops the chord. The
 * hook's start is simulated here, so the tests read its shared flags and count the starts instead
 * of typing keys.
 */
#include <gtest/gtest.h>

#include "hotkey/emit.h"
#include "hotkey/hook.h"
#include "hotkey/notice.h"
#include "hotkey/summon.h"
#include "hotkey/summon_fixture.h"

namespace tuvo::hotkey {
namespace {

TEST(ClampThreshold, KeepsWithin250And900) {
  // Both edges are tried from each side: 249 rises to 250 and 901 falls to 900. UINT64_MAX shows
  // that a huge value is not cut to a narrower type before it is clamped.
  const std::vector<std::pair<uint64_t, uint64_t>> cases = {{0, 250},   {249, 250}, {250, 250},       {400, 400},
                                                            {900, 900}, {901, 900}, {UINT64_MAX, 900}};
  for (auto [in, out] : cases) EXPECT_EQ(clamp_threshold(in), out) << in;
}

TEST(KeyHook, DisableCancelsThePressOnlyWhenItWasOn) {
  HookState hook;
  hook.shared->requested_threshold_ms = 1000;
  hook.shared->hold = HoldState::pending(5);
  disable_key_hook(hook);
  EXPECT_EQ(hook.shared->hold, HoldState::pending(5)) << "already off: nothing changes";
  hook.shared->enabled = true;
  disable_key_hook(hook);
  EXPECT_FALSE(hook.shared->enabled.load());
  EXPECT_EQ(hook.shared->hold, HoldState::idle());
  // Cancelling the press also refreshes the working threshold from the requested 1000, clamped to
  // 900.
  EXPECT_EQ(hook.shared->threshold_ms, 900U);
}

TEST(KeyHook, FocusFlagIsStored) {
  HookState hook;
  set_app_focused(hook, true);
  EXPECT_TRUE(hook.shared->app_focused.load());
  set_app_focused(hook, false);
  EXPECT_FALSE(hook.shared->app_focused.load());
}

using ApplySummon = SummonFixture;

TEST_F(ApplySummon, ChordModeRegistersTheChordAndEachPressSummonsOnce) {
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon(), false).ok());
  EXPECT_EQ(grabbed(), std::vector<std::string>{std::string(kDefaultGrab)});
  EXPECT_EQ(registered_chord(), std::string(kDefaultChord));
  EXPECT_EQ(logs.count(log::Level::Info, "summon chord registered"), 1);

  // The press is given in the grabber's form of the chord, since that is the key it was registered
  // under.
  ASSERT_TRUE(grabs->press(std::string(kDefaultGrab)));
  EXPECT_EQ(summons(), 1U);
  ASSERT_TRUE(grabs->press(std::string(kDefaultGrab)));
  EXPECT_EQ(summons(), 2U);
  EXPECT_TRUE(core->events("chat", kSummonEvent).empty()) << "the mascot window only";
  EXPECT_EQ(core->events("mascot", kSummonEvent)[0].payload, Json(nullptr));
  EXPECT_TRUE(logs.has_target("summon fired (chord)", "app_lib::hotkey::chord"));
}

TEST_F(ApplySummon, ChangingTheChordMovesTheGrab) {
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon(), false).ok());
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon("Alt+Shift+K"), false).ok());
  EXPECT_EQ(grabbed(), std::vector<std::string>{"Alt+Shift+K"});
  EXPECT_EQ(registered_chord(), "Alt+Shift+K");
}

// Trust is checked before anything is switched, so a refusal leaves the chord grabbed and never
// reaches the hook's start.
TEST_F(ApplySummon, HoldYWithoutTrustOrPromptChangesNothing) {
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon(), false).ok());
  core->trusted = false;
  auto applied = apply_summon_settings(app(), hold_y_summon(), false);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "Hold-Y needs Accessibility permission");
  EXPECT_EQ(grabbed(), std::vector<std::string>{std::string(kDefaultGrab)}) << "the chord stays";
  EXPECT_EQ(core->hook_start_calls, 0);
  EXPECT_EQ(logs.count(log::Level::Info, "keyboard permissions: accessibility=false, input monitoring=false"), 1);
}

// With the prompt allowed, missing trust does not end the attempt, so the error is the one from
// the hook's start and not the permission text.
TEST_F(ApplySummon, HoldYWithPromptStillTriesTheHook) {
  core->trusted = false;
  core->hook_starts = false;
  auto applied = apply_summon_settings(app(), hold_y_summon(), true);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "the keyboard hook did not report back");
  EXPECT_EQ(core->hook_start_calls, 1);
  EXPECT_FALSE(hook().enabled.load());
}

TEST_F(ApplySummon, HoldYStartsEnablesAndDropsTheChord) {
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon(), false).ok());
  set_pending(needs_permission_notice(kDefaultChord));
  ASSERT_TRUE(apply_summon_settings(app(), hold_y_summon(1200), false).ok());
  EXPECT_TRUE(hook().enabled.load());
  // The requested value is kept as given, and the clamped one is held beside it for use.
  EXPECT_EQ(hook().requested_threshold_ms.load(), 1200U);
  EXPECT_EQ(hook().threshold_ms, 900U);
  EXPECT_TRUE(grabbed().empty());
  EXPECT_EQ(registered_chord(), std::nullopt);
  EXPECT_EQ(core->pending_notice(), std::nullopt);
  // The null comes from clearing the notice set above; success with Hold-Y makes that notice
  // outdated.
  EXPECT_EQ(notices_sent(), std::vector<Json>{Json(nullptr)});
}

TEST_F(ApplySummon, SwitchingToTheChordCancelsAPressAndBackNeedsNoNewStart) {
  ASSERT_TRUE(apply_summon_settings(app(), hold_y_summon(), false).ok());
  {
    // The hook has been started by now, so the press is changed under the mutex that guards it.
    std::lock_guard lock(hook().hold_mutex);
    hook().hold = HoldState::pending(10);
  }
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon(), false).ok());
  EXPECT_FALSE(hook().enabled.load());
  EXPECT_EQ(hook().hold, HoldState::idle());
  ASSERT_TRUE(apply_summon_settings(app(), hold_y_summon(), false).ok());
  EXPECT_TRUE(hook().enabled.load());
  // Leaving Hold-Y only disables the hook. It counts as started afterwards, so coming back just
  // enables it again.
  EXPECT_EQ(core->hook_start_calls, 1);
}

TEST_F(ApplySummon, ChordFailuresAreNamedAndLeaveNoShortcut) {
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon(), false).ok());
  auto invalid = apply_summon_settings(app(), chord_summon("Hello"), false);
  ASSERT_FALSE(invalid.ok());
  EXPECT_TRUE(invalid.error().starts_with("invalid shortcut 'Hello': ")) << invalid.error();
  // The old chord is let go before the new one is tried, so a failure leaves neither grabbed nor
  // remembered.
  EXPECT_TRUE(grabbed().empty());
  EXPECT_EQ(registered_chord(), std::nullopt);

  // One failure is enough here because applying settings tries the grab once; repeated tries
  // belong to the start-up.
  grabs->grab_failures_left = 1;
  auto taken = apply_summon_settings(app(), chord_summon(), false);
  ASSERT_FALSE(taken.ok());
  EXPECT_TRUE(taken.error().starts_with("could not register 'CommandOrControl+Shift+Y': ")) << taken.error();
  EXPECT_EQ(registered_chord(), std::nullopt);
}

TEST_F(ApplySummon, ClearNoticeSendsOnlyWhenANoticeWasPending) {
  // With nothing pending, clearing must stay silent, or the page would get a needless null.
  clear_notice(app());
  EXPECT_TRUE(notices_sent().empty());
  set_pending(unavailable_notice("Alt+K"));
  clear_notice(app());
  EXPECT_EQ(notices_sent(), std::vector<Json>{Json(nullptr)});
}

TEST_F(ApplySummon, EmitToMascotReachesTheMascotOnly) {
  ASSERT_TRUE(emit_to_mascot(app(), "tray:toggle").ok());
  EXPECT_EQ(core->events("mascot", "tray:toggle").size(), 1U);
  EXPECT_TRUE(core->events("chat", "tray:toggle").empty());
}

}  // namespace
}  // namespace tuvo::hotkey
