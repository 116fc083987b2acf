// The summon keys' start while another X client holds Y, on a private Xvfb with the real Hold-Y
// hook: a settings change neither waits for the start's tries nor loses to them, and the exit
// ends them.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <future>
#include <memory>

#include "hotkey/startup.h"
#include "lib/settings_commands.h"
#include "settings/support/core_app.h"
#include "settings/support/log_capture.h"
#include "support/eventually.h"
#include "support/private_x_server.h"
#include "support/temp_dir.h"
#include "support/x11_other_client.h"

namespace tuvo {
namespace {

using namespace std::chrono_literals;

const std::string kHookStarting = "keyboard permissions: accessibility=true, input monitoring=true";
const std::string kHookUnavailable =
    "long-press hook unavailable (another program holds the Y key); using the chord fallback";
const std::string kFallbackChord = "Control+Shift+Y";

class SummonStartWhileYIsHeld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_.start(); }
  static void TearDownTestSuite() { server_.stop(); }

  void SetUp() override {
    ASSERT_TRUE(server_.ready());
    other_ = std::make_unique<test::OtherClient>();
    y_ = other_->keycode_of(XK_y);
    ASSERT_NE(y_, 0);
    ASSERT_TRUE(other_->grab(y_));
  }

  void TearDown() override {
    end_app();
    if (other_) other_->ungrab(y_);
  }

  // A new app with the default settings (Hold-Y) starts its summon keys; the fallback chord is
  // held by another program too, so the start goes through all of its tries.
  void start_app() {
    end_app();
    dir_ = std::make_unique<test::TempDir>();
    logs_ = std::make_unique<test::LogCapture>();
    grabs_ = std::make_shared<test::ShortcutGrabs>();
    grabs_->held_elsewhere = {kFallbackChord};
    core_ = std::make_unique<test::CoreApp>(
        dir_->path(),
        test::CoreAppOptions{.core_states = false,
                             .commands = test::routes_for({{"set_settings", commands::Run::Quick, set_settings}}),
                             .extra_plugins = test::fake_shortcuts(grabs_)});
    auto done = std::make_shared<std::promise<hotkey::SummonStartup>>();
    outcome_ = done->get_future();
    hotkey::setup_settings_and_summon_keys(core_->app(), {}, false,
                                           [done](const hotkey::SummonStartup& startup) { done->set_value(startup); });
  }

  void end_app() {
    core_.reset();
    logs_.reset();
  }

  // Waits until the start has written this line (the part of its tries it is in).
  bool reached(log::Level level, const std::string& line) {
    return test::eventually([&] { return logs_->count(level, line) > 0; });
  }

  hotkey::SummonStartup outcome() {
    if (outcome_.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << "the start did not end";
    return outcome_.get();
  }

  static inline test::SuiteXServer server_;
  std::unique_ptr<test::OtherClient> other_;
  xcb_keycode_t y_ = 0;
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::LogCapture> logs_;
  std::shared_ptr<test::ShortcutGrabs> grabs_;
  std::unique_ptr<test::CoreApp> core_;
  std::future<hotkey::SummonStartup> outcome_;
};

TEST_F(SummonStartWhileYIsHeld, AChangeNeitherWaitsForTheStartsTriesNorLosesToThem) {
  struct Case {
    std::string name;
    log::Level level;
    std::string line;  // the start is this far
    int warnings;      // the start's warnings so far
  };
  const std::vector<Case> cases = {
      {"while the hook tries its grab", log::Level::Info, kHookStarting, 0},
      {"while the chord fallback is tried", log::Level::Warn, kHookUnavailable, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_app();
    ASSERT_TRUE(reached(c.level, c.line));

    const auto began = std::chrono::steady_clock::now();
    auto answer = core_->invoke("set_settings", {{"settings", {{"summon", {{"mode", "chord"}, {"chord", "Alt+K"}}}}}});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(answer.ok) << answer.body;
    // The start's remaining tries end in a warning; the change was answered before any came.
    EXPECT_EQ(logs_->warnings(), c.warnings) << "the change waited for the start's tries";
    EXPECT_LT(took, 1500ms);

    EXPECT_TRUE(outcome().stopped);
    EXPECT_EQ(logs_->warnings(), c.warnings) << "the start went on after the change";
    EXPECT_EQ(grabs_->current(), std::vector<std::string>{"Alt+K"});
    EXPECT_FALSE(core_->pending_notice().has_value());
    EXPECT_EQ(core_->settings_state()->get().summon.chord, "Alt+K");
    EXPECT_FALSE(core_->hook()->shared->enabled.load());
  }
}

TEST_F(SummonStartWhileYIsHeld, TheExitEndsTheStartsTries) {
  start_app();
  ASSERT_TRUE(reached(log::Level::Info, kHookStarting));

  const auto began = std::chrono::steady_clock::now();
  hotkey::stop_summon_keys_start(core_->app());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);

  ASSERT_EQ(outcome_.wait_for(0s), std::future_status::ready) << "the exit did not wait for the start to end";
  EXPECT_TRUE(outcome_.get().stopped);
  EXPECT_EQ(logs_->warnings(), 0) << "the start went on with its tries";
  EXPECT_TRUE(grabs_->current().empty());
  EXPECT_FALSE(core_->pending_notice().has_value());
  EXPECT_FALSE(core_->hook()->shared->enabled.load());
}

}  // namespace
}  // namespace tuvo
