// The Hold-Y hook against a real X server: a private Xvfb, a plain X11 window with the focus
// recording what reaches it, and keys typed with XTest through xdotool.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include "hotkey/hook.h"
#include "platform/x11_keyboard.h"
#include "settings/support/log_capture.h"
#include "support/eventually.h"
#include "support/private_x_server.h"
#include "support/x11_key_recorder.h"
#include "support/x11_other_client.h"

namespace tuvo::hotkey {
namespace {

using namespace std::chrono_literals;
using test::OtherClient;

class X11Hook : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_.start(); }
  static void TearDownTestSuite() { server_.stop(); }

  void SetUp() override {
    ASSERT_TRUE(server_.ready());
    other_ = std::make_unique<OtherClient>();
    y_ = other_->keycode_of(XK_y);
    ASSERT_NE(y_, 0);
    recorder_ = test::KeyRecorder::open();
    ASSERT_NE(recorder_, nullptr);
  }

  // Starts the real hook at 400 ms and waits until its grabs are in place.
  void start(HookState& hook) {
    hook.shared->requested_threshold_ms = 400;
    auto callback = std::make_shared<const std::function<void()>>([this] { ++summons_; });
    auto started = start_key_hook(hook, callback);
    ASSERT_TRUE(started.ok()) << started.error();
    hook.shared->enabled = true;
    notify_hook_changed(*hook.shared);
    ASSERT_TRUE(other_->wait_taken(y_, true));
  }

  static void xdo(const std::vector<std::string>& args) {
    auto done = server_->xdotool(args);
    ASSERT_TRUE(done) << done.error();
  }

  // Time on purpose: late or doubled keys and summons would show up in it.
  static void settle() { std::this_thread::sleep_for(300ms); }

  // Waits until the hook has taken a Y press (it swallows the key-down and waits on the hold).
  static bool press_seen(HookState& hook) {
    return test::eventually([&] {
      std::lock_guard lock(hook.shared->hold_mutex);
      return hook.shared->hold.kind != HoldState::Kind::Idle;
    });
  }
  bool summoned(int count) {
    return test::eventually([&] { return summons_.load() >= count; });
  }

  std::string typed() { return recorder_->typed(); }

  static inline test::SuiteXServer server_;
  std::unique_ptr<OtherClient> other_;
  xcb_keycode_t y_ = 0;
  std::unique_ptr<test::KeyRecorder> recorder_;
  std::atomic<int> summons_{0};
};

// How often each of this process's threads so named gave up its processor to wait.
std::map<std::string, long> waits_by_thread() {
  std::map<std::string, long> waits;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) waits[name] += std::stol(line.substr(24));
    }
  }
  return waits;
}

// At rest (armed, no key down) the hook's threads sleep until something happens, instead of
// waking every 15 ms to look at the flags and the press.
TEST_F(X11Hook, AnIdleHookSleeps) {
  HookState hook;
  start(hook);
  std::this_thread::sleep_for(100ms);  // on purpose: the start's own wake-ups are over
  const auto before = waits_by_thread();
  std::this_thread::sleep_for(1500ms);  // on purpose: the span in which nothing happens
  const auto after = waits_by_thread();
  for (const char* name : {"tuvo-key-hook", "tuvo-hook-timer"}) {
    ASSERT_TRUE(after.contains(name)) << name;
    EXPECT_LE(after.at(name) - before.at(name), 4) << name << " woke up while nothing happened";
  }
  // Still quick to follow a change it is told of (well before its once-a-second look).
  set_app_focused(hook, true);
  EXPECT_TRUE(other_->wait_taken(y_, false, 500ms));
}

TEST_F(X11Hook, FastTypingArrivesUnchangedAndInOrder) {
  HookState hook;
  start(hook);
  xdo({"type", "--delay", "25", "yes Yes yyy"});
  EXPECT_TRUE(recorder_->wait_for_text("yes Yes yyy", 5s)) << typed();
  settle();
  EXPECT_EQ(typed(), "yes Yes yyy");
  EXPECT_EQ(summons_.load(), 0);
  // The capital Y reached the window as typed: the same key, with Shift.
  bool capital_with_shift = false;
  for (const auto& key : recorder_->keys()) {
    if (key.press && key.text == "Y") capital_with_shift = key.keycode == y_ && (key.state & ShiftMask) != 0;
  }
  EXPECT_TRUE(capital_with_shift);
}

TEST_F(X11Hook, KeysAroundAYPressKeepTheirOrderAndCase) {
  HookState hook;
  start(hook);
  struct Case {
    std::vector<std::string> keys;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"keydown", "y", "keydown", "e", "keyup", "y", "keyup", "e"}, "ye"},
      {{"keydown", "e", "keydown", "y", "keyup", "e", "keyup", "y"}, "ey"},
      // Shift goes up before Y does; the Y stays a capital.
      {{"keydown", "shift", "keydown", "y", "keyup", "shift", "keydown", "e", "keyup", "y", "keyup", "e"}, "Ye"},
      {{"keydown", "y", "keydown", "e", "keydown", "s", "keyup", "y", "keyup", "e", "keyup", "s"}, "yes"},
      // Caps Lock stays on the Y that was pressed under it.
      {{"key", "Caps_Lock", "key", "y", "keydown", "y", "keydown", "e", "keyup", "y", "keyup", "e", "key", "Caps_Lock"},
       "YYE"},
  };
  for (const auto& c : cases) {
    recorder_->clear();
    xdo(c.keys);
    EXPECT_TRUE(recorder_->wait_for_text(c.expected, 3s)) << typed();
    settle();
    EXPECT_EQ(typed(), c.expected);
  }
  EXPECT_EQ(summons_.load(), 0);
}

TEST_F(X11Hook, AHoldTypesNothingAndSummonsOnce) {
  test::LogCapture logs;
  HookState hook;
  start(hook);
  xdo({"keydown", "y", "sleep", "0.5", "keyup", "y"});
  EXPECT_TRUE(summoned(1));
  settle();
  EXPECT_EQ(summons_.load(), 1);
  EXPECT_EQ(recorder_->keys().size(), 0U) << typed();
  EXPECT_TRUE(logs.has_target("summon fired (long press)", "app_lib::hotkey::hook"));

  // Longer than the X server's key repeat delay: the repeats and the release stay out too.
  xdo({"keydown", "y", "sleep", "1.2", "keyup", "y"});
  EXPECT_TRUE(summoned(2));
  settle();
  EXPECT_EQ(summons_.load(), 2);
  EXPECT_EQ(recorder_->keys().size(), 0U) << typed();

  // The keyboard is not left waiting.
  xdo({"type", "ay"});
  EXPECT_TRUE(recorder_->wait_for_text("ay", 3s)) << typed();
  EXPECT_EQ(summons_.load(), 2);
}

// Programs that track which keys are down must see every other key's press and release
// exactly once and in order, whatever a hold does meanwhile; the held Y itself stays out.
TEST_F(X11Hook, OtherKeysAroundAHoldArriveWithTheirReleases) {
  HookState hook;
  start(hook);
  const std::map<xcb_keycode_t, std::string> names = {
      {y_, "y"}, {other_->keycode_of(XK_e), "e"}, {other_->keycode_of(XK_Shift_L), "Shift"}};
  const auto events = [&] {
    std::string out;
    for (const auto& key : recorder_->keys()) {
      const auto name = names.find(static_cast<xcb_keycode_t>(key.keycode));
      out += (out.empty() ? "" : ", ") + (name == names.end() ? std::to_string(key.keycode) : name->second) +
             (key.press ? " down" : " up");
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string expected;  // a regular expression over the events
  };
  const std::vector<Case> cases = {
      {"released during the hold",
       {"keydown", "e", "sleep", "0.1", "keydown", "y", "sleep", "0.7", "keyup", "e", "sleep", "0.3", "keyup", "y"},
       "e down, e up"},
      {"released while the press is undecided",
       {"keydown", "e", "keydown", "y", "sleep", "0.2", "keyup", "e", "sleep", "0.4", "keyup", "y"},
       "e down, e up"},
      {"pressed and released during the hold",
       {"keydown", "y", "sleep", "0.5", "keydown", "e", "sleep", "0.1", "keyup", "e", "sleep", "0.3", "keyup", "y"},
       "e down, e up"},
      {"pressed during the hold, released after it",
       {"keydown", "y", "sleep", "0.5", "keydown", "e", "sleep", "0.1", "keyup", "y", "sleep", "0.1", "keyup", "e"},
       "e down, e up"},
      {"held past the repeat delay during the hold",
       {"keydown", "y", "sleep", "0.5", "keydown", "e", "sleep", "1", "keyup", "e", "sleep", "0.1", "keyup", "y"},
       "e down(, e up, e down)+, e up"},
      {"Shift released during the hold",
       {"keydown", "shift", "keydown", "y", "sleep", "0.7", "keyup", "shift", "sleep", "0.3", "keyup", "y"},
       "Shift down, Shift up"},
      {"Shift pressed and released during the hold",
       {"keydown", "y", "sleep", "0.5", "keydown", "shift", "sleep", "0.1", "keyup", "shift", "sleep", "0.1", "keyup",
        "y"},
       "Shift down, Shift up"},
  };
  int expected_summons = 0;
  for (const auto& c : cases) {
    recorder_->clear();
    xdo(c.keys);
    settle();
    EXPECT_EQ(summons_.load(), ++expected_summons) << c.name;
    EXPECT_TRUE(std::regex_match(events(), std::regex(c.expected))) << c.name << ": " << events();
    // The keyboard is not left grabbed or frozen.
    recorder_->clear();
    xdo({"type", "ay"});
    EXPECT_TRUE(recorder_->wait_for_text("ay", 3s)) << c.name << ": " << typed();
  }
}

TEST_F(X11Hook, ChordsWithControlOrAltPassUntouched) {
  HookState hook;
  start(hook);
  xdo({"key", "ctrl+y", "alt+y"});
  ASSERT_TRUE(recorder_->wait_until([](const auto& keys) { return keys.size() >= 8; }, 3s));
  settle();
  std::vector<unsigned> y_press_modifiers;
  for (const auto& key : recorder_->keys()) {
    if (key.press && key.keycode == y_) y_press_modifiers.push_back(key.state & (ControlMask | Mod1Mask));
  }
  EXPECT_EQ(y_press_modifiers, (std::vector<unsigned>{ControlMask, Mod1Mask}));
  EXPECT_EQ(summons_.load(), 0);
}

TEST_F(X11Hook, OffPausedOrWithTheChatFocusedYPasses) {
  HookState hook;
  start(hook);
  struct Case {
    const char* name;
    std::function<void()> set, unset;
  };
  const std::vector<Case> cases = {
      {"off", [&] { disable_key_hook(hook); },
       [&] {
         hook.shared->enabled = true;
         notify_hook_changed(*hook.shared);
       }},
      {"paused",
       [&] {
         hook.shared->paused = true;
         reset_hold(*hook.shared);
       },
       [&] {
         hook.shared->paused = false;
         notify_hook_changed(*hook.shared);
       }},
      {"chat focused", [&] { set_app_focused(hook, true); }, [&] { set_app_focused(hook, false); }},
  };
  for (const auto& c : cases) {
    recorder_->clear();
    c.set();
    ASSERT_TRUE(other_->wait_taken(y_, false)) << c.name << ": the grabs are let go";
    xdo({"keydown", "y", "sleep", "0.5", "keyup", "y"});
    EXPECT_TRUE(recorder_->wait_for_text("y", 3s)) << c.name << ": " << typed();
    settle();
    EXPECT_EQ(summons_.load(), 0) << c.name;
    c.unset();
    ASSERT_TRUE(other_->wait_taken(y_, true)) << c.name << ": the grabs come back";
  }
}

TEST_F(X11Hook, APressBegunBeforeTheChatTookFocusIsCompleted) {
  HookState hook;
  start(hook);
  auto typing = std::async(std::launch::async, [] { xdo({"keydown", "y", "sleep", "0.6", "keyup", "y"}); });
  EXPECT_TRUE(press_seen(hook));
  set_app_focused(hook, true);
  typing.get();
  EXPECT_TRUE(summoned(1));
  settle();
  EXPECT_EQ(summons_.load(), 1);
  EXPECT_EQ(recorder_->keys().size(), 0U) << "its repeats and release are swallowed: " << typed();
  EXPECT_TRUE(other_->wait_taken(y_, false));
}

TEST_F(X11Hook, PausingDuringAPressDropsItAndItsReleasePasses) {
  HookState hook;
  start(hook);
  auto typing = std::async(std::launch::async, [] { xdo({"keydown", "y", "sleep", "0.3", "keyup", "y"}); });
  EXPECT_TRUE(press_seen(hook));
  hook.shared->paused = true;
  reset_hold(*hook.shared);
  typing.get();
  settle();
  EXPECT_EQ(summons_.load(), 0);
  auto keys = recorder_->keys();
  ASSERT_EQ(keys.size(), 1U) << typed();
  EXPECT_FALSE(keys[0].press);
  EXPECT_EQ(keys[0].keycode, y_);
}

TEST_F(X11Hook, AKeymapChangeMovesTheGrabs) {
  HookState hook;
  start(hook);
  const xcb_keycode_t spare = other_->spare_keycode();
  ASSERT_NE(spare, 0) << "the test needs a free key code";
  ASSERT_EQ(other_->keycode_of(XK_F35), 0) << "the test needs a free key symbol";
  other_->map_key(spare, {XK_y, XK_Y});
  other_->map_key(y_, {XK_F35});
  EXPECT_TRUE(other_->wait_taken(spare, true)) << "the new Y key is grabbed";
  EXPECT_TRUE(other_->wait_taken(y_, false)) << "the old one is let go";

  xdo({"keydown", "y", "sleep", "0.5", "keyup", "y"});
  EXPECT_TRUE(summoned(1));
  settle();
  EXPECT_EQ(summons_.load(), 1);
  xdo({"type", "y"});
  EXPECT_TRUE(recorder_->wait_for_text("y", 3s)) << typed();

  other_->map_key(y_, {XK_y, XK_Y});
  other_->map_key(spare, {});
  EXPECT_TRUE(other_->wait_taken(y_, true));
}

TEST_F(X11Hook, AGrabAnotherClientHoldsIsRetriedForAboutTwoSeconds) {
  ASSERT_TRUE(other_->grab(y_));
  {
    HookState hook;
    auto began = std::chrono::steady_clock::now();
    auto started = start_key_hook(hook, nullptr);
    auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "another program holds the Y key");
    EXPECT_GE(took, 1800ms);
    EXPECT_LT(took, 3000ms);
    EXPECT_FALSE(hook.is_started());
  }
  // Let go of within the two seconds (as a resting listener does): the start succeeds.
  HookState hook;
  auto release = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(500ms);  // on purpose: let go in the middle of the retries
    other_->ungrab(y_);
  });
  auto began = std::chrono::steady_clock::now();
  auto started = start_key_hook(hook, nullptr);
  release.get();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1800ms);
  hook.shared->enabled = true;
  EXPECT_TRUE(other_->wait_taken(y_, true));
}

}  // namespace
}  // namespace tuvo::hotkey
