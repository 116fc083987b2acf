/*
 * Gives the hotkey tests a fresh app per test, helpers that build settings for either mode, and
 * short ways to read what the app grabbed or sent. The app and the fixture share one grabber
 * object, so a test can make grabs fail or press a key and then see the effect in the app's
 * events.
 */
#pragma once
// An app with the summon keys' states, the stand-in grabber and the summon commands.

#include <gtest/gtest.h>

#include <memory>

#include "hotkey/summon.h"
#include "hotkey/summon_commands.h"
#include "settings/support/core_app.h"
#include "settings/support/log_capture.h"
#include "support/temp_dir.h"

namespace tuvo::hotkey {

inline Summon chord_summon(std::string chord = std::string(kDefaultChord)) {
  return {.mode = SummonMode::Chord, .threshold_ms = 400, .chord = std::move(chord)};
}
inline Summon hold_y_summon(uint32_t threshold_ms = 400) {
  return {.mode = SummonMode::LongpressY, .threshold_ms = threshold_ms, .chord = std::string(kDefaultChord)};
}

// The form in which the grabber lists kDefaultChord: CommandOrControl has become Control.
inline constexpr std::string_view kDefaultGrab = "Control+Shift+Y";

struct SummonFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<test::ShortcutGrabs> grabs = std::make_shared<test::ShortcutGrabs>();
  std::unique_ptr<test::CoreApp> core;
  test::LogCapture logs;

  void SetUp() override {
    // The old app goes first, so two apps never use the same directory at once when a test calls
    // SetUp again.
    core.reset();
    grabs = std::make_shared<test::ShortcutGrabs>();
    core = std::make_unique<test::CoreApp>(
        dir.path(), test::CoreAppOptions{.commands = test::routes_for({
                                             {"get_notice", commands::Run::Quick, get_notice},
                                             {"summon_set_paused", commands::Run::Quick, summon_set_paused},
                                             {"summon_capture_start", commands::Run::Quick, summon_capture_start},
                                             {"summon_capture_end", commands::Run::Quick, summon_capture_end},
                                             {"take_launch_summon", commands::Run::Quick, take_launch_summon},
                                         }),
                                         .extra_plugins = test::fake_shortcuts(grabs)});
  }

  shell::App& app() { return core->app(); }
  // The reference points into the current app's hook and must not be kept across another SetUp.
  HookShared& hook() { return *core->hook()->shared; }
  std::vector<std::string> grabbed() { return grabs->current(); }
  size_t summons() { return core->events("mascot", kSummonEvent).size(); }
  // Payloads in the order sent; a null entry means a notice was withdrawn.
  std::vector<Json> notices_sent() {
    std::vector<Json> out;
    for (const auto& e : core->events("chat", kNoticeEvent)) out.push_back(e.payload);
    return out;
  }
  // Stores the notice without sending an event.
  void set_pending(Notice notice) { set_notice(app(), std::move(notice)); }
};

}  // namespace tuvo::hotkey
