/*
 * Simulates keyboard trust being taken away and given back while the app runs, and checks which
 * summon key is live after each look. Most tests make single looks through the fixture; the last
 * one runs the real loop with a scripted wait. A look acts on a change from the previous answer,
 * which the caller keeps, so the order of looks matters. Loss swaps Hold-Y for the chord and
 * leaves a notice; return undoes both.
 */
#include <gtest/gtest.h>

#include "hotkey/permission_watch.h"
#include "hotkey/summon_fixture.h"

namespace tuvo::hotkey {
namespace {

struct WatchFixture : SummonFixture {
  // The answer of the previous look, passed by reference and updated by the check. It starts as
  // true, so a first period(false) already counts as a loss.
  bool last = true;
  // Replaces the stored settings without applying them. A test that needs the keys live beforehand
  // must also call apply_summon_settings.
  void choose(Summon summon) { core->settings_state()->replace(Settings{.summon = std::move(summon)}); }
  void period(bool trusted) {
    core->trusted = trusted;
    check_keyboard_permission(app(), last);
  }
};

TEST_F(WatchFixture, LossSwitchesToTheChordAndReturnBringsHoldYBack) {
  choose(hold_y_summon());
  ASSERT_TRUE(apply_summon_settings(app(), hold_y_summon(), false).ok());
  const Json expected_notice = {{"message",
                                 "Hold-Y needs keyboard permission. Using CommandOrControl+Shift+Y instead until it is "
                                 "granted."},
                                {"action", "fix-permissions"}};

  period(false);
  EXPECT_FALSE(hook().enabled.load());
  EXPECT_EQ(grabbed(), std::vector<std::string>{std::string(kDefaultGrab)});
  EXPECT_EQ(logs.count(log::Level::Warn, "keyboard permission was switched off; using the chord instead"), 1);
  EXPECT_EQ(notices_sent(), std::vector<Json>{expected_notice});
  EXPECT_EQ(core->pending_notice(), needs_permission_notice(kDefaultChord));
  EXPECT_FALSE(last);

  period(false);
  EXPECT_EQ(notices_sent().size(), 1U) << "no change, no action";

  period(true);
  EXPECT_TRUE(hook().enabled.load());
  EXPECT_TRUE(grabbed().empty());
  EXPECT_EQ(logs.count(log::Level::Info, "keyboard permission granted; Hold-Y is on"), 1);
  EXPECT_EQ(notices_sent(), (std::vector<Json>{expected_notice, Json(nullptr)}));
  EXPECT_EQ(core->pending_notice(), std::nullopt);
  // The one start came from the first apply. The return enables the hook that is already running
  // instead of starting another.
  EXPECT_EQ(core->hook_start_calls, 1);
}

TEST_F(WatchFixture, AFailedReturnKeepsTheFallbackAndTheNextLossSendsAgain) {
  choose(hold_y_summon());
  period(false);  // the hook never started: the fallback chord is in place
  core->hook_starts = false;
  period(true);
  EXPECT_EQ(logs.count(log::Level::Warn,
                       "keyboard permission granted but Hold-Y failed: the keyboard hook did not "
                       "report back"),
            1);
  EXPECT_EQ(grabbed(), std::vector<std::string>{std::string(kDefaultGrab)});
  EXPECT_TRUE(core->pending_notice().has_value());
  // The failed return sent nothing but was still remembered as trusted, so this is a new loss and
  // brings the second notice.
  period(false);
  EXPECT_EQ(notices_sent().size(), 2U);
}

// No grab or notice changes in chord mode, but the remembered answer must keep up, or a later
// switch to Hold-Y would compare against a stale one.
TEST_F(WatchFixture, ChordModeIgnoresTrustButFollowsIt) {
  choose(chord_summon());
  ASSERT_TRUE(apply_summon_settings(app(), chord_summon(), false).ok());
  period(false);
  period(true);
  EXPECT_EQ(grabbed(), std::vector<std::string>{std::string(kDefaultGrab)});
  EXPECT_TRUE(notices_sent().empty());
  EXPECT_EQ(core->hook_start_calls, 0);
  EXPECT_TRUE(last);
}

TEST_F(WatchFixture, ALossWhoseChordCannotRegisterSaysSo) {
  choose(hold_y_summon());
  grabs->grab_failures_left = 1;
  period(false);
  EXPECT_EQ(core->pending_notice(), needs_permission_no_chord_notice(kDefaultChord));
  EXPECT_EQ(notices_sent().size(), 1U);
  EXPECT_EQ(logs.warnings(), 2);
}

}  // namespace
}  // namespace tuvo::hotkey

namespace tuvo::hotkey {
namespace {

// Thrown from the wait to leave the loop. A type of its own keeps the catch from hiding other
// exceptions.
struct StopWatching {};

TEST_F(WatchFixture, TheLoopWaitsTwoSecondsBetweenLooks) {
  choose(hold_y_summon());
  ASSERT_TRUE(apply_summon_settings(app(), hold_y_summon(), false).ok());
  std::vector<std::chrono::milliseconds> waits;
  // Read one entry per wait: no change, loss, no change, return. That makes two notices from four
  // waits.
  const std::vector<bool> trust_after_wait = {true, false, false, true};
  try {
    watch_keyboard_permission(app(), [&](std::chrono::milliseconds wait) {
      // The check precedes the indexing because a fifth wait would read past the end of the list.
      if (waits.size() == trust_after_wait.size()) throw StopWatching{};
      core->trusted = trust_after_wait[waits.size()];
      waits.push_back(wait);
    });
  } catch (const StopWatching&) {
  }
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(2)));
  EXPECT_EQ(notices_sent(), (std::vector<Json>{notice_to_json(needs_permission_notice(kDefaultChord)), Json(nullptr)}));
  EXPECT_TRUE(hook().enabled.load());
}

}  // namespace
}  // namespace tuvo::hotkey
