/*
 * Drives a SummonListener pass by pass through iterate(), without its own timing, so the pass on
 * which something happens can be counted. A pass compares the running lock, the settings file and
 * keyboard access with the applied binding; the tests change those three and then read the
 * binding, the grabbed chords, the hook's shared state and the log. The last two tests cover the
 * handover, which frees the keys while an app is being opened and gives them back by ticket.
 */
#include "listener/loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>

#include "platform/file_lock.h"
#include "settings/support/core_app.h"
#include "settings/support/log_capture.h"
#include "support/temp_dir.h"

namespace tuvo::listener {
namespace {

namespace fs = std::filesystem;
using B = ListenerBinding;

constexpr std::string_view kResting = "Tuvo is running; summon listener resting";
constexpr std::string_view kHoldY = "summon listener: listening for Hold-Y";
constexpr std::string_view kChord = "summon listener: listening for the shortcut";
constexpr std::string_view kGranted = "summon listener: Accessibility granted: true";

// Two scratch directories are in play: store belongs to the core app, data is the folder where the
// listener looks for its settings and the running lock. The listener is declared after core and
// last_open, so it is destroyed before them.
class ListenerLoop : public ::testing::Test {
 protected:
  // Also called by a test to get a new core and listener between cases; the counters, grabs and
  // logs carry over.
  void SetUp() override {
    core = std::make_unique<test::CoreApp>(
        store.path(), test::CoreAppOptions{.core_states = true, .extra_plugins = test::fake_shortcuts(grabs)});
    // Counts the requests to open the app in place of opening it.
    auto summon = std::make_shared<const std::function<void()>>([this] { ++summons; });
    listener = std::make_unique<SummonListener>(core->app(), data.path(), summon, last_open);
    // A tap that reports as told, then idles until the hook stops it.
    listener->hook().tap = [this](hotkey::TapStart& start) {
      // Counts attempts, including those that report a failure, so a test can tell a retry from a
      // steady state.
      ++hook_starts;
      hook_callback = start.callback();
      if (!hook_ok) {
        start.report(fail("the tap did not start"));
        return;
      }
      // A report that returns false means the start is no longer wanted, so the tap ends without
      // idling.
      if (!start.report({})) return;
      while (!start.stop().wait_for(std::chrono::milliseconds(5))) {
      }
    };
  }

  void write_settings(const std::string& bytes) { test::write_text_file(data.path() / "settings.json", bytes); }
  void write_chord_settings(const std::string& chord) {
    write_settings(R"({"settings":{"summon":{"mode":"chord","chord":")" + chord + R"("}}})");
  }
  // Moves the file's modification time, as a later save would.
  void set_mtime(long seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (data.path() / "settings.json").c_str(), times, 0), 0);
  }
  void iterate(int times = 1) {
    for (int i = 0; i < times; ++i) listener->iterate();
  }
  // Takes the running lock as the app does while it runs.
  void app_starts() {
    // A lock held through this object is visible to the listener although both are in the same
    // process.
    auto taken = platform::FileLock::try_exclusive(data.path() / "tuvo-running.lock");
    ASSERT_TRUE(taken && taken->second);
    running_lock = std::move(taken->second);
  }
  void app_quits() { running_lock.reset(); }
  int lines(std::string_view message, log::Level level = log::Level::Info) {
    return logs.count(level, std::string(message));
  }
  // The state shared by the hook and the loop. Its hold is changed under hold_mutex.
  hotkey::HookShared& hook() { return *listener->hook().shared; }

  test::TempDir store;
  test::TempDir data;
  std::shared_ptr<test::ShortcutGrabs> grabs = std::make_shared<test::ShortcutGrabs>();
  std::unique_ptr<test::CoreApp> core;
  std::shared_ptr<LastOpen> last_open = std::make_shared<LastOpen>();
  std::unique_ptr<SummonListener> listener;
  // Atomic because the hook's tap and the summons may run on another thread than the test.
  std::atomic<int> summons{0};
  std::atomic<int> hook_starts{0};
  std::atomic<bool> hook_ok{true};
  hotkey::SummonCallback hook_callback;
  std::optional<platform::FileLock> running_lock;
  test::LogCapture logs;
};

// No settings file means the defaults, and with access granted these give Hold-Y at 400 ms. The
// chord is not grabbed as well.
TEST_F(ListenerLoop, WithoutSettingsAndWithAccessTheFirstPassBindsHoldYAt400) {
  iterate();
  EXPECT_EQ(listener->applied(), B::hold_y(400));
  EXPECT_EQ(hook_starts, 1);
  EXPECT_TRUE(hook().enabled.load());
  EXPECT_EQ(hook().threshold_ms, 400U);
  EXPECT_TRUE(grabs->current().empty());
  EXPECT_EQ(lines(kGranted), 1);
  EXPECT_TRUE(logs.has_target(std::string(kHoldY), "app_lib::listener::run"));

  ASSERT_TRUE(hook_callback);
  (*hook_callback)();
  EXPECT_EQ(summons.load(), 1) << "the hook's summon opens the app";
  // Thirty passes include several that look at settings and access again, and none of them
  // restarts the hook or logs the binding anew.
  iterate(30);
  EXPECT_EQ(hook_starts, 1) << "a steady binding touches nothing";
  EXPECT_EQ(lines(kHoldY), 1);
}

TEST_F(ListenerLoop, WithoutAccessTheDefaultChordIsBoundAndEachPressSummons) {
  core->trusted = false;
  iterate();
  EXPECT_EQ(listener->applied(), B::chord_text(std::string(kDefaultChord)));
  EXPECT_EQ(grabs->current(), std::vector<std::string>{"Control+Shift+Y"});
  EXPECT_EQ(hook_starts, 0);
  EXPECT_EQ(lines("summon listener: Accessibility granted: false"), 1);
  EXPECT_EQ(lines(kChord), 1);

  ASSERT_TRUE(grabs->press("Control+Shift+Y"));
  ASSERT_TRUE(grabs->press("Control+Shift+Y"));
  // Runs what the presses queued; the summons are counted after that.
  core->fake().pump();
  EXPECT_EQ(summons.load(), 2) << "the plugin reports each press once; releases never reach the handler";
}

// Follows one full round: bound, app running, resting, app gone, bound again. The change to
// resting is put off while a Y press is under way.
TEST_F(ListenerLoop, TheAppRunningMakesItRestUntilThePressIsOverThenQuittingBindsAgain) {
  write_chord_settings("Alt+Space");
  iterate();
  ASSERT_EQ(grabs->current(), std::vector<std::string>{"Alt+Space"});
  {
    // Gives the loop a recent opening to clear. The lock is released before the passes below,
    // which need the same mutex to clear it.
    std::lock_guard lock(last_open->mutex);
    last_open->at = MonoClock::now();
  }

  app_starts();
  {
    std::lock_guard lock(hook().hold_mutex);
    // Stands for a Y key that is down but not yet decided; the binding must outlast it.
    hook().hold = hotkey::HoldState::pending(1);
  }
  iterate(3);
  EXPECT_EQ(listener->applied().kind, B::Kind::Chord) << "a Y press under way is not cut off";
  EXPECT_FALSE(last_open->at.has_value()) << "cleared while the app runs";
  {
    std::lock_guard lock(hook().hold_mutex);
    hook().hold = hotkey::HoldState::idle();
  }
  iterate();
  EXPECT_EQ(listener->applied(), B::none());
  EXPECT_TRUE(grabs->current().empty()) << "the app's own keys are free";
  EXPECT_FALSE(hook().enabled.load());
  // Enough passes to cross the tenth-pass look at least twice, yet the access line stays at one,
  // so a running app suspends that look.
  iterate(25);
  EXPECT_EQ(lines(kResting), 1) << "resting is logged once";
  EXPECT_EQ(lines("summon listener: Accessibility granted: true"), 1) << "nothing is looked at while the app runs";

  app_quits();
  // One pass is enough: coming back from rest forces a look instead of waiting for the next tenth
  // pass.
  iterate();
  EXPECT_EQ(lines("summon listener: Accessibility granted: true"), 2) << "looked at again at once, although unchanged";
  EXPECT_EQ(grabs->current(), std::vector<std::string>{"Alt+Space"});
  EXPECT_EQ(lines(kChord), 2);
}

// Counting the first pass as 0, the settings are looked at on passes 0, 10, 20 and 30, and read
// when the modification time differs. The test sets that time by hand, so its result does not hang
// on how fast the writes follow each other.
TEST_F(ListenerLoop, TheSettingsAreReadWhenTheirTimeChangesOnEveryTenthPass) {
  write_chord_settings("Alt+Space");
  set_mtime(1000);
  iterate();
  ASSERT_EQ(listener->applied(), B::chord_text("Alt+Space"));

  // Changed bytes under an unchanged time are not read.
  write_chord_settings("Alt+F1");
  set_mtime(1000);
  // Passes 1 to 15. Pass 10 looks at the file but finds the time it remembers.
  iterate(15);
  EXPECT_EQ(listener->applied(), B::chord_text("Alt+Space"));

  // A touch is a new time: read again at the next tenth pass (the 20th).
  set_mtime(1001);
  // Passes 16 to 19 do not look, so the new time goes unnoticed until the single pass after them.
  iterate(4);
  EXPECT_EQ(listener->applied(), B::chord_text("Alt+Space"));
  iterate(1);
  EXPECT_EQ(listener->applied(), B::chord_text("Alt+F1"));
  EXPECT_EQ(grabs->current(), std::vector<std::string>{"Alt+F1"});

  // Gone: read once more, which gives the defaults (Hold-Y, keyboard access granted).
  fs::remove(data.path() / "settings.json");
  // Passes 21 to 30; the last one finds the file missing.
  iterate(10);
  EXPECT_EQ(listener->applied(), B::hold_y(400));
}

// Opening a FIFO to read waits for a writer, so a plain open would hang the loop here. A directory
// in the same place must be just as harmless.
TEST_F(ListenerLoop, ASettingsPathThatIsNoFileGivesTheDefaultsWithoutBlocking) {
  ASSERT_EQ(::mkfifo((data.path() / "settings.json").c_str(), 0600), 0);
  iterate();
  EXPECT_EQ(listener->applied(), B::hold_y(400));
  fs::remove(data.path() / "settings.json");
  fs::create_directory(data.path() / "settings.json");
  // Without this change the binding would stay Hold-Y at 400 and the second half would prove
  // nothing. Losing access turns the same defaults into the default chord.
  core->trusted = false;
  iterate(10);
  EXPECT_EQ(listener->applied(), B::chord_text(std::string(kDefaultChord)));
}

TEST_F(ListenerLoop, LosingAndRegainingAccessSwitchesBetweenHoldYAndTheChord) {
  iterate();
  ASSERT_EQ(listener->applied(), B::hold_y(400));
  core->trusted = false;
  // Ten passes in a row are sure to include one that looks at access again, wherever the count
  // stands.
  iterate(10);
  EXPECT_EQ(listener->applied(), B::chord_text(std::string(kDefaultChord)));
  EXPECT_FALSE(hook().enabled.load());
  EXPECT_EQ(lines("summon listener: Accessibility granted: false"), 1);
  core->trusted = true;
  iterate(10);
  EXPECT_EQ(listener->applied(), B::hold_y(400));
  EXPECT_TRUE(grabs->current().empty());
  EXPECT_TRUE(hook().enabled.load());
}

// When the tap reports a failure, the stored chord is grabbed in its place, but the applied
// binding remains Hold-Y. As it equals the desired one, later passes leave it alone; a new
// threshold makes them differ and so brings the next attempt.
TEST_F(ListenerLoop, AHookThatCannotStartFallsBackToTheChordUntilTheThresholdChanges) {
  hook_ok = false;
  write_settings(R"({"settings":{"summon":{"mode":"longpress-y","threshold_ms":500,"chord":"Alt+Space"}}})");
  set_mtime(1000);
  iterate();
  EXPECT_EQ(listener->applied(), B::hold_y(500)) << "the binding stays Hold-Y";
  EXPECT_EQ(grabs->current(), std::vector<std::string>{"Alt+Space"});
  EXPECT_EQ(lines("summon listener: Hold-Y unavailable (the tap did not start); using the shortcut", log::Level::Warn),
            1);
  EXPECT_FALSE(hook().enabled.load());
  iterate(20);
  EXPECT_EQ(hook_starts, 1) << "no retry while nothing changes";

  hook_ok = true;
  write_settings(R"({"settings":{"summon":{"mode":"longpress-y","threshold_ms":1200,"chord":"Alt+Space"}}})");
  set_mtime(1001);
  iterate(10);
  EXPECT_EQ(hook_starts, 2);
  // The file asks for 1200 ms, which is cut to 900. The hook's requested and current thresholds
  // both follow, and the substitute chord is released.
  EXPECT_EQ(listener->applied(), B::hold_y(900));
  EXPECT_EQ(hook().requested_threshold_ms.load(), 900U);
  EXPECT_EQ(hook().threshold_ms, 900U);
  EXPECT_TRUE(grabs->current().empty());
}

TEST_F(ListenerLoop, AChordThatCannotBeUsedIsLoggedAndNotRetried) {
  write_chord_settings("Ctrl+NoSuchKey");
  // Passes 0 to 11 contain two looks, at 0 and 10, but the bad chord is logged once.
  iterate(12);
  EXPECT_EQ(lines("summon listener: invalid shortcut 'Ctrl+NoSuchKey'", log::Level::Warn), 1);
  EXPECT_TRUE(grabs->current().empty());

  // The next grab fails as if another program held the chord, and later ones would succeed, so a
  // retry would show in the grabs.
  grabs->grab_failures_left = 1;
  write_chord_settings("Alt+Space");
  set_mtime(2000);
  iterate(10);
  EXPECT_EQ(
      lines("summon listener: could not register 'Alt+Space': the chord is taken by another program", log::Level::Warn),
      1);
  iterate(30);
  // The count covers the whole test: the unreadable chord never got as far as a grab, and
  // Alt+Space was tried once.
  EXPECT_EQ(grabs->grab_calls, 1) << "a failed binding waits until the desired one changes";
}

// let_go frees the summon keys before the app starts and returns a ticket; take_back with that
// ticket restores them if the opening fails. The applied binding stays as it is, which is why the
// passes in between do not bind the keys again.
TEST_F(ListenerLoop, OpeningTheAppLetsGoOfTheKeysUntilItFailsOrEnds) {
  struct Case {
    std::string name;
    bool trusted;
    std::function<bool()> keys_held;  // the listener holds its summon keys
  };
  // For Hold-Y, holding the keys means that the hook is enabled and not told that the app has the
  // focus; for the chord it means the grab. The lambdas go through the fixture, so they see the
  // listener that the next SetUp makes.
  const std::vector<Case> cases = {
      {"Hold-Y", true, [this] { return hook().enabled.load() && !hook().app_focused.load(); }},
      {"the chord", false, [this] { return grabs->current() == std::vector<std::string>{"Control+Shift+Y"}; }},
  };
  for (const auto& c : cases) {
    // The old listener goes first, because SetUp replaces the core app it works on.
    listener.reset();
    SetUp();
    SCOPED_TRACE(c.name);
    core->trusted = c.trusted;
    iterate();
    ASSERT_TRUE(c.keys_held());
    {
      std::lock_guard lock(hook().hold_mutex);
      // The press that caused the summon is normally still down at this moment, so letting go must
      // leave its state alone.
      hook().hold = hotkey::HoldState::fired();
    }
    const auto ticket = listener->handover()->let_go();
    EXPECT_FALSE(c.keys_held()) << "the app being opened finds them free";
    EXPECT_TRUE(grabs->current().empty());
    EXPECT_EQ(hook().hold.kind, hotkey::HoldState::Kind::Fired) << "the press under way is finished, not cut off";
    iterate(3);
    EXPECT_FALSE(c.keys_held()) << "a steady loop leaves them let go of";

    listener->handover()->take_back(ticket);
    EXPECT_TRUE(c.keys_held()) << "the opening failed: they are back";
    // Using the ticket again must change nothing: the keys are already held.
    listener->handover()->take_back(ticket);
    EXPECT_TRUE(c.keys_held());
    {
      std::lock_guard lock(hook().hold_mutex);
      hook().hold = hotkey::HoldState::idle();
    }
  }
}

// Shows why tickets are needed. Two openings overlap: the first app ends late, after the loop has
// taken the keys back and a second opening has freed them again. An outdated ticket must not grab
// keys that the second app expects to find free.
TEST_F(ListenerLoop, AnOpenedAppThatEndsAfterTheLoopTookTheKeysBackChangesNothing) {
  write_chord_settings("Alt+Space");
  iterate();
  const auto first = listener->handover()->let_go();
  app_starts();
  // The running app makes the loop rest, which ends the first let-go; the pass after the app quits
  // binds the chord afresh.
  iterate();
  EXPECT_EQ(listener->applied(), B::none());
  app_quits();
  iterate();
  ASSERT_EQ(grabs->current(), std::vector<std::string>{"Alt+Space"}) << "taken back by the loop";
  const auto second = listener->handover()->let_go();
  EXPECT_TRUE(grabs->current().empty());

  listener->handover()->take_back(first);
  EXPECT_TRUE(grabs->current().empty()) << "the first app's end does not take back the second opening's keys";
  listener->handover()->take_back(second);
  EXPECT_EQ(grabs->current(), std::vector<std::string>{"Alt+Space"});
  // One line for the first binding, one for the binding after the app quit, one for the second
  // ticket. The outdated ticket added none.
  EXPECT_EQ(lines(kChord), 3);

  // A summon action that outlives the loop finds nothing to let go of or take back.
  const auto handover = listener->handover();
  const auto third = handover->let_go();
  listener.reset();
  handover->take_back(third);
  // Ticket 0 stands for nothing let go, and the unchanged count shows that the late take_back
  // bound no chord.
  EXPECT_EQ(handover->let_go(), 0U);
  EXPECT_EQ(lines(kChord), 3);
}

}  // namespace
}  // namespace tuvo::listener
