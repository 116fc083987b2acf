/*
 * Checks which summon key is in place once the app has started, and what the user is told when it
 * is not the chosen one. The first tests call apply_summon_keys_at_startup directly on a fixture
 * whose permission, hook and grabs can be made to fail. The later ones go through
 * setup_settings_and_summon_keys, which returns early and hands its outcome to a callback, so they
 * wait on a promise. The pauses between tries are replaced by functions that return at once.
 * Outcomes are compared with the grabs held, the notice kept for the chat page, and the log or the
 * events sent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <latch>

#include "hotkey/startup.h"
#include "hotkey/summon_fixture.h"

namespace tuvo::hotkey {
namespace {

// One start-up: the first fields set the scene and the rest say how it must end.
struct StartupCase {
  std::string name;
  Summon summon;
  bool trusted;
  bool hook_starts;
  int grab_failures;  // grabs that fail before one succeeds
  // Expected:
  bool applied;
  // Counts only the tries for the chosen key. The tries for the fallback chord show up in sleeps
  // alone.
  int attempts;
  // One pause lies between two tries, for the chosen key and the fallback together.
  size_t sleeps;
  bool fallback_registered;
  std::optional<Notice> notice;
  // The shortcuts still held at the end, in the form in which they are grabbed; empty when Hold-Y
  // works or when nothing could be had.
  std::vector<std::string> grabbed;
};

using StartupFixture = SummonFixture;

TEST_F(StartupFixture, TriesFallsBackAndLeavesTheRightNotice) {
  const std::string chord(kDefaultChord);
  const std::vector<std::string> default_grab = {std::string(kDefaultGrab)};
  // A chord gets seven tries with six pauses between them. With three failures the fourth try
  // succeeds after three pauses. A chord that never registers uses six pauses for itself and six
  // more for the fallback, hence 12. Hold-Y is tried once without a pause, so two failures of its
  // fallback give one attempt and two sleeps. The 100 failures are simply more than any case can
  // use up.
  const std::vector<StartupCase> cases = {
      {"default Hold-Y with a working hook", hold_y_summon(), true, true, 0, true, 1, 0, false, std::nullopt, {}},
      {"chord registrable at the fourth try", chord_summon(), true, true, 3, true, 4, 3, false, std::nullopt,
       default_grab},
      {"Hold-Y without permission", hold_y_summon(), false, true, 0, false, 1, 0, true, needs_permission_notice(chord),
       default_grab},
      {"Hold-Y whose hook cannot start", hold_y_summon(), true, false, 0, false, 1, 0, true, unavailable_notice(chord),
       default_grab},
      {"fallback registrable at the third try", hold_y_summon(), true, false, 2, false, 1, 2, true,
       unavailable_notice(chord), default_grab},
      {"chord mode whose chord never registers",
       chord_summon(),
       true,
       true,
       100,
       false,
       7,
       12,
       false,
       chord_unavailable_notice(chord),
       {}},
      {"Hold-Y and no chord either",
       hold_y_summon(),
       true,
       false,
       100,
       false,
       1,
       6,
       false,
       unavailable_no_chord_notice(chord),
       {}},
      {"no permission and no chord either",
       hold_y_summon(),
       false,
       true,
       100,
       false,
       1,
       6,
       false,
       needs_permission_no_chord_notice(chord),
       {}},
  };
  for (const auto& c : cases) {
    // Called by hand to give each case a fresh app; otherwise the grabs and the kept notice of one
    // case would reach into the next.
    SetUp();
    SCOPED_TRACE(c.name);
    core->settings_state()->replace(Settings{.summon = c.summon});
    core->trusted = c.trusted;
    core->hook_starts = c.hook_starts;
    grabs->grab_failures_left = c.grab_failures;
    std::vector<std::chrono::milliseconds> slept;
    // Created after the set-up, so only the start-up's own warnings are counted.
    test::LogCapture log;

    // The pauses are recorded and not slept. The longest case would otherwise wait 12 times 150
    // ms, which is 1.8 seconds.
    auto outcome = apply_summon_keys_at_startup(app(), {.sleep = [&](auto d) { slept.push_back(d); }});

    EXPECT_EQ(outcome.applied, c.applied);
    EXPECT_EQ(outcome.attempts, c.attempts);
    EXPECT_EQ(slept.size(), c.sleeps);
    for (auto d : slept) EXPECT_EQ(d, std::chrono::milliseconds(150));
    EXPECT_EQ(outcome.fallback_registered, c.fallback_registered);
    EXPECT_EQ(outcome.notice, c.notice);
    EXPECT_EQ(core->pending_notice(), c.notice);
    EXPECT_EQ(grabbed(), c.grabbed);
    EXPECT_TRUE(notices_sent().empty()) << "the start-up notice is fetched, not sent";
    EXPECT_EQ(core->settings_state()->get().summon, c.summon) << "the chosen mode stays";
    if (c.applied) {
      EXPECT_EQ(log.warnings(), 0);
    } else {
      ASSERT_TRUE(outcome.failure.has_value());
      // The warning names the reason whichever key was chosen, so a chord that failed is reported
      // with these same words.
      EXPECT_EQ(log.count(log::Level::Warn,
                          format("long-press hook unavailable ({}); using the chord fallback", *outcome.failure)),
                1);
      // The second warning appears only when the fallback chord could not be had either.
      EXPECT_EQ(log.warnings(), c.fallback_registered ? 1 : 2);
    }
  }
}

TEST_F(StartupFixture, WithoutPermissionTheNoticeOffersTheFix) {
  core->trusted = false;
  // The settings are left as the fixture made them, with Hold-Y chosen, so the missing permission
  // alone leads to the fallback.
  auto outcome = apply_summon_keys_at_startup(app(), {.sleep = [](auto) {}});
  ASSERT_TRUE(outcome.notice.has_value());
  EXPECT_EQ(outcome.notice->message,
            "Hold-Y needs keyboard permission. Using CommandOrControl+Shift+Y instead until it is granted.");
  EXPECT_EQ(outcome.notice->action, "fix-permissions");
  EXPECT_EQ(outcome.failure, "Hold-Y needs Accessibility permission");
  auto fetched = core->invoke("get_notice");
  // Compared as parsed JSON, so neither spacing nor the order of the keys matters. The page must
  // get the same text and action as the outcome holds.
  EXPECT_EQ(Json::parse(fetched.body),
            Json::parse(R"({"message":"Hold-Y needs keyboard permission. Using CommandOrControl+Shift+Y instead )"
                        R"(until it is granted.","action":"fix-permissions"})"));
}

TEST_F(StartupFixture, ManagingTheStatesKeepsExistingOnes) {
  // A second call must not replace the hook, since a running tap belongs to it. The tests below
  // rely on this too: they manage a hook of their own before the set-up runs.
  auto hook = core->hook();
  manage_summon_states(app());
  EXPECT_EQ(core->hook(), hook);
}

}  // namespace
}  // namespace tuvo::hotkey

namespace tuvo::hotkey {
namespace {

// Starts the keys as the start-up does, then waits until they are in place.
SummonStartup setup_and_wait(shell::App& app) {
  // Shared, because the callback is copied into a std::function, which a promise alone would not
  // allow.
  auto done = std::make_shared<std::promise<SummonStartup>>();
  auto outcome = done->get_future();
  setup_settings_and_summon_keys(app, {.sleep = [](auto) {}}, false,
                                 [done](const SummonStartup& startup) { done->set_value(startup); });
  // Waits without a limit, so a set-up that never calls back would hang here.
  return outcome.get();
}

// A key hook whose grab answers only when the test lets it.
struct BusyGrab {
  // Opened by the tap's thread once the grab is under way, which lets the test look at the app at
  // exactly that point. The other latch holds the thread there until the test has looked.
  std::latch asked{1};
  std::latch answer{1};
  Status outcome;

  hotkey::KeyTapRunner tap() {
    return [this](TapStart& start) {
      asked.count_down();
      answer.wait();
      // A refused or failed grab ends the tap. A grab that worked is kept until the hook is told
      // to stop.
      if (!start.report(outcome) || !outcome) return;
      while (!start.stop().wait_for(std::chrono::milliseconds(5))) {
      }
    };
  }
};

TEST(SetupSettingsAndSummonKeys, TheStartUpGoesOnWhileTheGrabIsBusyAndFallsBackWhenItFails) {
  struct Case {
    std::string name;
    Status grab;
    bool applied;
    std::vector<std::string> grabbed;
    std::optional<Notice> notice;
  };
  const std::vector<Case> cases = {
      {"the grab comes free", {}, true, {}, std::nullopt},
      {"another program keeps it",
       fail("another program holds the Y key"),
       false,
       {std::string(kDefaultGrab)},
       unavailable_notice(kDefaultChord)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto grabs = std::make_shared<test::ShortcutGrabs>();
    BusyGrab grab;  // outlives the app and its hook
    grab.outcome = c.grab;
    // The core's own states are left out, so that the set-up under test has to create them.
    test::CoreApp core(dir.path(), {.core_states = false, .extra_plugins = test::fake_shortcuts(grabs)});
    // Permission is granted, so the outcome depends on the grab alone.
    core.app().manage(std::make_shared<KeyboardTrust>(KeyboardTrust{[] { return true; }}));
    auto hook = std::make_shared<HookState>();
    hook->tap = grab.tap();
    core.app().manage(hook);
    auto done = std::make_shared<std::promise<SummonStartup>>();
    auto finished = done->get_future();

    setup_settings_and_summon_keys(core.app(), {.sleep = [](auto) {}}, false,
                                   [done](const SummonStartup& startup) { done->set_value(startup); });
    // Back while the grab has not answered: the windows come next.
    grab.asked.wait();
    // The settings must be there already, as the windows need them, while nothing is decided about
    // the keys: the hook is off, no chord is grabbed and no notice is kept.
    EXPECT_NE(core.settings_state(), nullptr);
    EXPECT_EQ(core.hook(), hook);
    EXPECT_FALSE(hook->shared->enabled.load());
    EXPECT_TRUE(grabs->current().empty());
    EXPECT_FALSE(core.pending_notice().has_value());

    // Lets the tap thread report; the outcome can only arrive after this.
    grab.answer.count_down();
    const SummonStartup outcome = finished.get();
    EXPECT_EQ(outcome.applied, c.applied);
    EXPECT_EQ(hook->shared->enabled.load(), c.applied);
    EXPECT_EQ(grabs->current(), c.grabbed);
    EXPECT_EQ(outcome.notice, c.notice);
    EXPECT_EQ(core.pending_notice(), c.notice) << "for a chat page that asks later";
    // Unlike the direct start-up above, this one ends after a page may have asked for its notice,
    // so the notice is sent as well as kept.
    std::vector<Json> sent;
    for (const auto& event : core.events("chat", kNoticeEvent)) sent.push_back(event.payload);
    if (c.notice) {
      EXPECT_EQ(sent, std::vector<Json>{notice_to_json(*c.notice)}) << "for a chat page that asked already";
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST(SetupSettingsAndSummonKeys, LoadsTheStoredSettingsAndAppliesTheirKeys) {
  test::TempDir dir;
  // Written before the app opens the folder. It names no threshold, so the 400 checked below is
  // the default.
  test::write_text_file(dir.path() / "settings.json", R"({"settings":{"summon":{"mode":"chord","chord":"Alt+K"}}})");
  auto grabs = std::make_shared<test::ShortcutGrabs>();
  test::CoreApp core(dir.path(), {.core_states = false, .extra_plugins = test::fake_shortcuts(grabs)});
  auto outcome = setup_and_wait(core.app());
  EXPECT_TRUE(outcome.applied);
  ASSERT_NE(core.settings_state(), nullptr);
  EXPECT_EQ(core.settings_state()->get().summon.chord, "Alt+K");
  ASSERT_NE(core.hook(), nullptr);
  // In chord mode the hook exists but stays off.
  EXPECT_FALSE(core.hook()->shared->enabled.load());
  EXPECT_EQ(core.hook()->shared->threshold_ms, 400U);
  EXPECT_NE(core.app().state<NoticeState>(), nullptr);
  EXPECT_EQ(grabs->current(), std::vector<std::string>{"Alt+K"});
}

TEST(SetupSettingsAndSummonKeys, DefaultsFallBackToTheChordWhenTheHookCannotStart) {
  test::TempDir dir;
  auto grabs = std::make_shared<test::ShortcutGrabs>();
  test::CoreApp core(dir.path(), {.core_states = false, .extra_plugins = test::fake_shortcuts(grabs)});
  // With permission granted the start gets as far as the hook itself, so the failure is the
  // missing display and not the permission.
  core.app().manage(std::make_shared<KeyboardTrust>(KeyboardTrust{[] { return true; }}));
  // Copied into a string, because the pointer from getenv may no longer hold after the variable is
  // removed.
  std::optional<std::string> display;
  if (const char* value = std::getenv("DISPLAY")) display = value;
  ::unsetenv("DISPLAY");  // this system's hook cannot reach an X server
  auto outcome = setup_and_wait(core.app());
  // Put back only once the outcome is in, since the hook's start may read the environment until
  // then. A variable that was not set stays unset.
  if (display) ::setenv("DISPLAY", display->c_str(), 1);
  EXPECT_FALSE(outcome.applied);
  EXPECT_EQ(outcome.failure, "cannot open the X display");
  EXPECT_TRUE(outcome.fallback_registered);
  EXPECT_EQ(outcome.notice, unavailable_notice(kDefaultChord));
  EXPECT_EQ(grabs->current(), std::vector<std::string>{std::string(kDefaultGrab)});
  // The fallback is only for this run: the stored choice remains Hold-Y.
  EXPECT_EQ(core.settings_state()->get().summon.mode, SummonMode::LongpressY);
}

}  // namespace
}  // namespace tuvo::hotkey
