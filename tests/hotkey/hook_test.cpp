// The Hold-Y decisions without a display: the table, the threshold, the timer against a
// release at the same moment, and the start's handshake with the tap thread.

#include <gtest/gtest.h>

#include <barrier>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "hotkey/hold_decision.h"
#include "hotkey/hook.h"
#include "settings/support/log_capture.h"
#include "support/eventually.h"

namespace tuvo::hotkey {
namespace {

using namespace std::chrono_literals;
using Kind = HoldState::Kind;

// The decisions see Y through is_y, and the key code is only carried along, so Y and the other key
// need no more than two different codes here.
constexpr uint32_t kY = 29;
constexpr uint32_t kE = 26;
constexpr uint32_t kEFlags = 0x1;  // Shift
constexpr uint64_t kThreshold = 400;
constexpr uint64_t kSince = 1000;

// Leaves flags at their default. The only thing a caller varies is the held modifier, which
// decides whether an idle Y starts a press or passes through.
KeyInput y_down(bool modifier = false) {
  return {.down = true, .is_y = true, .modifier_held = modifier, .key_code = kY};
}
KeyInput y_up() {
  return {.down = false, .is_y = true, .key_code = kY};
}
KeyInput other_down() {
  return {.down = true, .is_y = false, .key_code = kE, .flags = kEFlags};
}
KeyInput other_up() {
  return {.down = false, .is_y = false, .key_code = kE, .flags = kEFlags};
}

const HoldState kPending = HoldState::pending(kSince);
// With a press since 1000 and a threshold of 400, this is 1399, the last millisecond that still
// counts as a short press. kReached is 1400, the first that counts as long.
constexpr uint64_t kBelow = kSince + kThreshold - 1;
constexpr uint64_t kReached = kSince + kThreshold;

// Runs decide_key once per row, without shared state or threads. The rows cover the four hold
// states against Y down, Y up, other down and other up, with pending split at the threshold
// wherever Y itself is the key.
TEST(HoldDecision, EveryRowOfTheTable) {
  struct Row {
    const char* name;
    HoldState before;
    KeyInput key;
    uint64_t now;
    HoldState after;
    uint32_t key_code_after;  // the remembered Y starts as 7
    std::vector<HookAction> actions;
    Verdict verdict;
  };
  const auto fire = HookAction::fire();
  // The row "other down, pending" is the subtle one: the held-back Y is tapped first and the other
  // key is sent after it, so both come out in the order they were typed. The other key's own event
  // must then be swallowed or it would arrive twice. The state becomes passed, whose row swallows
  // the Y up, as the tap has already stood in for that press.
  const std::vector<Row> rows = {
      {"Y down, idle, modifier held",
       HoldState::idle(),
       y_down(true),
       kBelow,
       HoldState::idle(),
       kY,
       {},
       Verdict::Pass},
      {"Y down, idle", HoldState::idle(), y_down(), 5000, HoldState::pending(5000), kY, {}, Verdict::Swallow},
      {"Y down, pending, below", kPending, y_down(), kBelow, kPending, 7, {}, Verdict::Swallow},
      {"Y down, pending, reached", kPending, y_down(), kReached, HoldState::fired(), 7, {fire}, Verdict::Swallow},
      {"Y down, fired", HoldState::fired(), y_down(), kReached, HoldState::fired(), 7, {}, Verdict::Swallow},
      {"Y down, passed", HoldState::passed(), y_down(), kBelow, HoldState::passed(), 7, {}, Verdict::Pass},
      {"other down, idle", HoldState::idle(), other_down(), kBelow, HoldState::idle(), 7, {}, Verdict::Pass},
      {"other down, pending",
       kPending,
       other_down(),
       kBelow,
       HoldState::passed(),
       7,
       {HookAction::tap_y(7), HookAction::key_down(kE, kEFlags)},
       Verdict::Swallow},
      {"other down, fired", HoldState::fired(), other_down(), kReached, HoldState::fired(), 7, {}, Verdict::Pass},
      {"other down, passed", HoldState::passed(), other_down(), kBelow, HoldState::passed(), 7, {}, Verdict::Pass},
      {"Y up, idle", HoldState::idle(), y_up(), kBelow, HoldState::idle(), 7, {}, Verdict::Pass},
      {"Y up, pending, below",
       kPending,
       y_up(),
       kBelow,
       HoldState::idle(),
       7,
       {HookAction::tap_y(7)},
       Verdict::Swallow},
      {"Y up, pending, reached", kPending, y_up(), kReached, HoldState::idle(), 7, {fire}, Verdict::Swallow},
      {"Y up, fired", HoldState::fired(), y_up(), kReached, HoldState::idle(), 7, {}, Verdict::Swallow},
      {"Y up, passed", HoldState::passed(), y_up(), kBelow, HoldState::idle(), 7, {}, Verdict::Swallow},
      {"other up, idle", HoldState::idle(), other_up(), kBelow, HoldState::idle(), 7, {}, Verdict::Pass},
      {"other up, pending", kPending, other_up(), kReached, kPending, 7, {}, Verdict::Pass},
      {"other up, fired", HoldState::fired(), other_up(), kBelow, HoldState::fired(), 7, {}, Verdict::Pass},
      {"other up, passed", HoldState::passed(), other_up(), kBelow, HoldState::passed(), 7, {}, Verdict::Pass},
  };
  for (const auto& row : rows) {
    // decide_key changes both the state and the remembered code in place, so each row starts from
    // fresh copies. Starting from 7 and not from kY makes a code that was wrongly stored or
    // wrongly replayed show up.
    HoldState hold = row.before;
    uint32_t key_code = 7;
    Decision decision = decide_key(hold, key_code, kThreshold, row.key, row.now);
    EXPECT_EQ(hold, row.after) << row.name;
    EXPECT_EQ(key_code, row.key_code_after) << row.name;
    // Compared as whole lists, so the order of the actions counts as well as their kinds and
    // codes.
    EXPECT_EQ(std::vector<HookAction>(decision.actions().begin(), decision.actions().end()), row.actions) << row.name;
    EXPECT_EQ(decision.verdict, row.verdict) << row.name;
  }
}

TEST(HoldDecision, TheThresholdItselfCountsAsReached) {
  // Since the press starts at 1000, 399 looks at 1399 and the release gives a typed Y, while 400
  // looks at 1400 and the release fires.
  for (auto [elapsed, fires] : std::vector<std::pair<uint64_t, bool>>{{399, false}, {400, true}, {401, true}}) {
    HoldState hold = HoldState::pending(kSince);
    uint32_t key_code = kY;
    Decision release = decide_key(hold, key_code, kThreshold, y_up(), kSince + elapsed);
    ASSERT_EQ(release.actions().size(), 1U);
    EXPECT_EQ(release.actions()[0].kind, fires ? HookAction::Kind::Fire : HookAction::Kind::TapY) << elapsed;

    // The timer has to draw the line at the same millisecond as the release. If the two differed
    // by one, a press could be long for one of them and short for the other.
    HoldState ticked = HoldState::pending(kSince);
    EXPECT_EQ(hold_timer_step(ticked, kThreshold, kSince + elapsed), fires) << elapsed;
    EXPECT_EQ(ticked.kind, fires ? Kind::Fired : Kind::Pending) << elapsed;
  }
  // A clock that seems to go back counts as no time at all.
  HoldState hold = HoldState::pending(kSince);
  // The times are unsigned, so a plain 500 - 1000 would wrap to a huge number and fire at once.
  // elapsed_ms answers 0 instead.
  EXPECT_FALSE(hold_timer_step(hold, kThreshold, kSince - 500));
  EXPECT_EQ(elapsed_ms(kSince, kSince - 500), 0U);
  // Only a pending press fires.
  for (HoldState other : {HoldState::idle(), HoldState::fired(), HoldState::passed()}) {
    // The time is ten seconds past the threshold, so the state alone can be what keeps these from
    // firing.
    EXPECT_FALSE(hold_timer_step(other, kThreshold, kReached + 10000));
  }
}

TEST(HookKeyDecision, TheFlagsComeBeforeTheTable) {
  struct Case {
    const char* name;
    bool enabled, paused, focused;
    HoldState before;
    Verdict verdict;
    Kind after;
  };
  // Off and paused let the key pass without touching the state: a pending press stays pending and
  // does not fall back to idle. Focus on the chat counts only while idle. A press already fired
  // still has its repeats swallowed, or the held Y would begin to type into the chat.
  const std::vector<Case> cases = {
      {"off", false, false, false, HoldState::idle(), Verdict::Pass, Kind::Idle},
      {"paused", true, true, false, HoldState::idle(), Verdict::Pass, Kind::Idle},
      {"off during a press", false, false, false, kPending, Verdict::Pass, Kind::Pending},
      {"chat focused, idle", true, false, true, HoldState::idle(), Verdict::Pass, Kind::Idle},
      {"chat focused during a press", true, false, true, HoldState::fired(), Verdict::Swallow, Kind::Fired},
      {"on", true, false, false, HoldState::idle(), Verdict::Swallow, Kind::Pending},
  };
  for (const auto& c : cases) {
    HookShared shared;
    shared.enabled = c.enabled;
    shared.paused = c.paused;
    shared.app_focused = c.focused;
    shared.hold = c.before;
    // The state comes back beside the decision and is also stored in shared, and both must agree.
    auto [decision, hold] = hook_key_decision(shared, y_down(), kBelow);
    EXPECT_EQ(decision.verdict, c.verdict) << c.name;
    EXPECT_EQ(hold.kind, c.after) << c.name;
    EXPECT_EQ(shared.hold.kind, c.after) << c.name;
  }
}

// The timer and a release at the threshold both look under the hold lock; whichever comes
// first, the press fires once. Each order is taken on purpose in a third of the rounds, and the
// rest race, so no round depends on how a busy machine schedules the two threads.
TEST(HookKeyDecision, TimerAndReleaseAtTheThresholdFireOnce) {
  enum class Order { TimerFirst, ReleaseFirst, Raced };
  // Round 0 puts the timer first, round 1 the release, round 2 lets them race, and then it starts
  // over.
  const auto order_of = [](int round) { return static_cast<Order>(round % 3); };
  HookShared shared;
  shared.enabled = true;
  constexpr int kRounds = 20000;
  std::atomic<int> fires{0};
  // Both threads pass the barrier three times a round, which cuts the round into two slots. In an
  // ordered round the first side acts in slot one and the other in slot two; in a raced round both
  // act in slot two. The number of waits must stay equal in the two loops, or one thread would
  // wait for ever.
  std::barrier sync(2);
  std::thread timer([&] {
    const auto tick = [&] {
      if (hook_timer_tick(shared, kReached)) ++fires;
    };
    for (int i = 0; i < kRounds; ++i) {
      sync.arrive_and_wait();
      if (order_of(i) == Order::TimerFirst) tick();
      sync.arrive_and_wait();
      if (order_of(i) != Order::TimerFirst) tick();
      sync.arrive_and_wait();
    }
  });
  const auto release = [&] {
    // After a timer that came first the state is fired, so the release adds nothing. If the
    // release comes first it fires and leaves idle, where the later tick finds no pending press.
    auto [decision, hold] = hook_key_decision(shared, y_up(), kReached);
    for (const auto& action : decision.actions()) fires += action.kind == HookAction::Kind::Fire ? 1 : 0;
    EXPECT_EQ(decision.verdict, Verdict::Swallow);
  };
  std::map<Order, int> wrong_rounds;
  for (int i = 0; i < kRounds; ++i) {
    {
      // The timer thread is waiting at the round's first barrier or on its way there, so nobody
      // acts on the old state while the new press is set.
      std::lock_guard lock(shared.hold_mutex);
      shared.hold = HoldState::pending(kSince);
    }
    // Read before the first barrier, when no tick or release of this round can have run, so the
    // difference after the third barrier belongs to this round alone.
    const int before = fires.load();
    sync.arrive_and_wait();
    if (order_of(i) == Order::ReleaseFirst) release();
    sync.arrive_and_wait();
    if (order_of(i) != Order::ReleaseFirst) release();
    sync.arrive_and_wait();
    // Catches a press that fired twice as well as one that was lost. Wrong rounds are counted per
    // order and checked at the end, so a failure says which order broke without a message for each
    // of the 20000 rounds.
    if (fires.load() != before + 1) ++wrong_rounds[order_of(i)];
  }
  timer.join();
  EXPECT_EQ(wrong_rounds[Order::TimerFirst], 0);
  EXPECT_EQ(wrong_rounds[Order::ReleaseFirst], 0);
  EXPECT_EQ(wrong_rounds[Order::Raced], 0);
  EXPECT_EQ(fires.load(), kRounds);
}

// A stand-in tap the test steps through its start.
struct FakeTap {
  // Guards all the fields below, which the tap thread and the test thread share.
  std::mutex mutex;
  std::condition_variable changed;
  bool hold_report = false;  // the tap waits before it reports
  bool report_ok = true;
  int runs = 0;
  int running = 0;
  int most_running = 0;
  int refused = 0;  // reports nobody waited for any more
  int ended = 0;

  KeyTapRunner runner() {
    // The closure keeps a bare pointer to this object, so the FakeTap has to outlive the tap
    // thread. The tests declare it before the HookState for that reason.
    return [this](TapStart& start) {
      std::unique_lock lock(mutex);
      ++runs;
      most_running = std::max(most_running, ++running);
      changed.wait(lock, [this] { return !hold_report; });
      // Copied under the lock, since the test changes report_ok between starts. The lock is then
      // dropped for the report, so the counters stay readable meanwhile.
      const bool ok = report_ok;
      lock.unlock();
      // False means that the start has given up waiting. The tap must then end by itself and not
      // run on unowned.
      bool accepted = start.report(ok ? Status{} : fail("refused"));
      lock.lock();
      if (!accepted) ++refused;
      if (accepted && ok) {
        lock.unlock();
        // An accepted tap lives until its state asks it to stop, as a real one would.
        while (!start.stop().wait_for(5ms)) {
        }
        lock.lock();
      }
      --running;
      // Raised last, after refused and running are settled, so a test that has waited for this
      // count can rely on the others.
      ++ended;
      changed.notify_all();
    };
  }
  int read(const int FakeTap::*field) {
    std::lock_guard lock(mutex);
    return this->*field;
  }
  void release() {
    std::lock_guard lock(mutex);
    hold_report = false;
    changed.notify_all();
  }
  // Gives up after five seconds and answers false, so a tap that never ends fails the test and
  // does not hang it.
  bool wait_ended(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return ended >= count; });
  }
};

TEST(KeyHookStart, StartsOnceAndRetriesAfterAFailure) {
  FakeTap fake;
  fake.report_ok = false;
  HookState hook;
  hook.tap = fake.runner();
  auto first = start_key_hook(hook, nullptr);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "refused");
  EXPECT_FALSE(hook.is_started());
  {
    // The failed tap's thread may still be finishing, so the field is changed under its lock.
    std::lock_guard lock(fake.mutex);
    fake.report_ok = true;
  }
  EXPECT_TRUE(start_key_hook(hook, nullptr).ok());
  // The third call finds the hook started and must not run another tap, which is why two runs are
  // expected for three calls.
  EXPECT_TRUE(start_key_hook(hook, nullptr).ok());
  EXPECT_TRUE(hook.is_started());
  EXPECT_FALSE(hook.shared->enabled.load()) << "starting does not enable";
  EXPECT_EQ(fake.read(&FakeTap::runs), 2);
}

TEST(KeyHookStart, ALateReportTearsTheTapDownAndNeverTwoRun) {
  FakeTap fake;
  // Set before the start, so no tap thread exists yet and no lock is needed.
  fake.hold_report = true;
  {
    HookState hook;
    hook.tap = fake.runner();
    hook.report_wait = 100ms;
    auto late = start_key_hook(hook, nullptr);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "the keyboard hook did not report back");

    // The first tap still runs: a second start waits for it instead of starting another.
    auto again = start_key_hook(hook, nullptr);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "the keyboard hook did not report back");
    EXPECT_EQ(fake.read(&FakeTap::runs), 1);

    fake.release();
    // The refusal is counted only after the tap is let go, on its own thread, so the test waits
    // for its end before reading the counter.
    ASSERT_TRUE(fake.wait_ended(1));
    EXPECT_EQ(fake.read(&FakeTap::refused), 1) << "the late report found nobody waiting";

    // With the old tap gone a start works again. This is the second run, yet there was never more
    // than one at a time.
    EXPECT_TRUE(start_key_hook(hook, nullptr).ok());
    EXPECT_EQ(fake.read(&FakeTap::runs), 2);
    EXPECT_EQ(fake.read(&FakeTap::most_running), 1);
  }
  EXPECT_TRUE(fake.wait_ended(2)) << "the state's end stops its tap";
}

// The error text is the same as for a report that comes too late, so only the time taken tells
// whether the start noticed the end of the tap at once.
TEST(KeyHookStart, ATapThatEndsWithoutReportingFailsAtOnce) {
  HookState hook;
  hook.tap = [](TapStart&) {};
  auto started_at = std::chrono::steady_clock::now();
  auto started = start_key_hook(hook, nullptr);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "the keyboard hook did not report back");
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, 2s);
}

std::set<std::string> thread_names() {
  std::set<std::string> names;
  // Linux lists each thread of the process here, with its name in comm. A thread that ends between
  // the listing and the read leaves an empty name, which does no harm to the lookups. Names hold
  // at most 15 characters, which "tuvo-hook-timer" uses up exactly.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

// Presses Y as the tap would, held long enough for the timer to fire it.
void press_y(HookShared& shared) {
  {
    std::lock_guard lock(shared.hold_mutex);
    shared.threshold_ms = 250;
    // Uses the real clock, because the running timer thread measures the press against it.
    shared.hold = HoldState::pending(now_ms());
  }
  // Called once the lock is dropped, so a timer woken by it can take the lock at once.
  notify_hook_changed(shared);
}

// Releases the held Y as the tap would, and counts the press's firings: the timer's so far and
// the release's own. The press ends with the release, so nothing can fire it later.
int firings_once_released(HookShared& shared, const std::atomic<int>& summons) {
  // The callers wait for a first summon before this, so the timer has already fired the press. The
  // release should then add none, and the sum is 1; a 2 would mean the press fired on both sides.
  const auto [decision, hold] = hook_key_decision(shared, y_up(), now_ms());
  EXPECT_EQ(hold, HoldState::idle());
  int firings = summons.load();
  for (const auto& action : decision.actions()) firings += action.kind == HookAction::Kind::Fire ? 1 : 0;
  return firings;
}

TEST(KeyHookStart, TheTimerFiresAHeldPressOnce) {
  test::LogCapture logs;
  FakeTap fake;
  // Declared outside the block, as the callback refers to it from the timer's thread until the
  // HookState is gone.
  std::atomic<int> summons{0};
  {
    HookState hook;
    hook.tap = fake.runner();
    auto callback = std::make_shared<const std::function<void()>>([&] { ++summons; });
    ASSERT_TRUE(start_key_hook(hook, callback).ok());
    auto both_named = [] {
      auto names = thread_names();
      return names.contains("tuvo-key-hook") && names.contains("tuvo-hook-timer");
    };
    // Polls for up to a second, since the threads may need a moment before their names can be
    // seen.
    for (int i = 0; i < 100 && !both_named(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(both_named());

    // Starting leaves the hook off, so nothing could fire before this.
    hook.shared->enabled = true;
    press_y(*hook.shared);
    ASSERT_TRUE(test::eventually([&] { return summons.load() >= 1; }));
    {
      std::lock_guard lock(hook.shared->hold_mutex);
      EXPECT_EQ(hook.shared->hold, HoldState::fired());
    }
    EXPECT_EQ(firings_once_released(*hook.shared, summons), 1);
  }
  EXPECT_TRUE(logs.has_target("summon fired (long press)", "app_lib::hotkey::hook"));
  // A joined thread leaves /proc a moment after it ended.
  for (int i = 0; i < 100 && thread_names().contains("tuvo-hook-timer"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(thread_names().contains("tuvo-hook-timer")) << "the threads end with their state";
}

TEST(KeyHookStart, TheTimerWaitsWhileOffOrPaused) {
  FakeTap fake;
  std::atomic<int> summons{0};
  HookState hook;
  hook.tap = fake.runner();
  ASSERT_TRUE(start_key_hook(hook, std::make_shared<const std::function<void()>>([&] { ++summons; })).ok());
  // Paused is set before enabled, so there is no moment at which the timer sees the hook on and
  // not paused.
  hook.shared->paused = true;
  hook.shared->enabled = true;
  press_y(*hook.shared);
  std::this_thread::sleep_for(400ms);  // past the threshold: a timer that fired while paused would show
  EXPECT_EQ(summons.load(), 0);
  // No notify follows, so the timer has to notice the change by itself. The press is still pending
  // and by now older than its 250 ms, so it is due as soon as the timer looks.
  hook.shared->paused = false;
  ASSERT_TRUE(test::eventually([&] { return summons.load() >= 1; }));
  EXPECT_EQ(firings_once_released(*hook.shared, summons), 1);
}

}  // namespace
}  // namespace tuvo::hotkey
