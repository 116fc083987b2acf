/*
 * Tests what is derived from captured samples and from the permission state: the level meter, the
 * warning about a silent microphone, and the errors sent on as JSON. Meter and watch keep state
 * between calls to feed, so each test starts with fresh objects and the order of feeds matters.
 * The permission decides whether recording is refused and whether the silence watch runs.
 */
#include "audio/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/app_events.h"
#include "audio/mic_permission.h"

namespace tuvo::audio {
namespace {

TEST(LevelMeter, CountsWindowsOf1066SamplesAcrossChunks) {
  struct Case {
    std::vector<size_t> chunks;
    size_t levels;
  };
  // The remainder carries over: 1,600 samples give one level and leave 534, and the next 1,600
  // make 2,134, enough for two more. The cases of 1,065 plus 1 and 533 plus 533 fill one window
  // exactly.
  for (const auto& c :
       std::vector<Case>{{{1000}, 0}, {{1600}, 1}, {{1600, 1600}, 3}, {{1065, 1}, 1}, {{533, 533}, 1}}) {
    LevelMeter meter;
    size_t got = 0;
    for (size_t n : c.chunks) got += meter.feed(std::vector<float>(n, 0.5F)).size();
    EXPECT_EQ(got, c.levels) << c.chunks.size();
  }
}

TEST(LevelMeter, LevelIsTheRootMeanSquareOfTheWindow) {
  LevelMeter meter;
  std::vector<float> samples(kLevelWindow);
  // Alternating signs average to zero, so a plain mean would give 0 where the root mean square
  // gives 0.5.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 == 0) ? 0.5F : -0.5F;
  auto levels = meter.feed(samples);
  ASSERT_EQ(levels.size(), 1U);
  EXPECT_FLOAT_EQ(levels[0], 0.5F);
}

TEST(LevelMeter, NanSamplesGiveANullLevel) {
  LevelMeter meter;
  std::vector<float> samples(kLevelWindow, std::numeric_limits<float>::quiet_NaN());
  auto levels = meter.feed(samples);
  ASSERT_EQ(levels.size(), 1U);
  // JSON has no NaN, so the payload carries null and its reader must accept that.
  EXPECT_TRUE(level_payload(levels[0])["rms"].is_null());
  // 0.25 is exact in binary, so widening from float to double leaves it equal.
  EXPECT_EQ(level_payload(0.25F)["rms"].get<double>(), 0.25);
}

TEST(SilenceWatch, WarnsOnceAfterThirtyChunksOfExactZeros) {
  SilenceWatch watch(true);
  std::vector<float> zeros(1600, 0.0F);
  // 29 chunks pass quietly and the 30th warns. At 16 kHz, 30 chunks of 1,600 samples are three
  // seconds.
  for (int i = 1; i < 30; ++i) EXPECT_FALSE(watch.feed(zeros)) << i;
  auto warning = watch.feed(zeros);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->kind, AudioErrorKind::ProbablePermissionDenied);
  EXPECT_EQ(serialised_kind(warning->kind), "probable-permission-denied");
  // Another 40 chunks would be enough for a second warning if the count started again.
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(watch.feed(zeros));
}

TEST(SilenceWatch, OneAudibleSampleEndsTheWatchAndAnOffWatchNeverWarns) {
  SilenceWatch watch(true);
  std::vector<float> zeros(1600, 0.0F);
  std::vector<float> faint(1600, 0.0F);
  // Tiny but not zero: one such sample switches the watch off for good, so the 40 silent chunks
  // that follow do not warn.
  faint[10] = 0.000002F;
  EXPECT_FALSE(watch.feed(faint));
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(watch.feed(zeros));
  SilenceWatch off(false);
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(off.feed(zeros));
}

TEST(MicPermission, EachStatusDecidesRecordingAndTheWatch) {
  struct Case {
    MicPermission permission;
    bool refused;
    bool watch;
    std::string_view name;
  };
  // An undecided permission does not block recording. The watch runs just for Unknown, where
  // silence is the remaining hint that access was denied.
  for (const auto& c : std::vector<Case>{{MicPermission::Authorized, false, false, "Authorized"},
                                         {MicPermission::NotDetermined, false, false, "NotDetermined"},
                                         {MicPermission::Denied, true, false, "Denied"},
                                         {MicPermission::Restricted, true, false, "Restricted"},
                                         {MicPermission::Unknown, false, true, "Unknown"}}) {
    auto effect = permission_effect(c.permission);
    EXPECT_EQ(effect.refusal.has_value(), c.refused) << c.name;
    EXPECT_EQ(effect.silence_watch, c.watch) << c.name;
    EXPECT_EQ(permission_name(c.permission), c.name);
    if (effect.refusal) {
      EXPECT_EQ(effect.refusal->kind, AudioErrorKind::PermissionDenied);
    }
  }
  // The status read here is Unknown, the case in the table above that turns the watch on.
  EXPECT_EQ(read_mic_permission(), MicPermission::Unknown);
}

TEST(AudioError, SerialisesKindThenMessage) {
  EXPECT_EQ(to_json(AudioError{AudioErrorKind::DeviceLost, "x"}).dump(), R"({"kind":"device-lost","message":"x"})");
  struct Case {
    AudioErrorKind kind;
    std::string_view serialised, name;
  };
  // Each kind has two spellings: the hyphenated one goes into the JSON, and the other is returned
  // by kind_name.
  for (const auto& c : std::vector<Case>{{AudioErrorKind::NoDevice, "no-device", "NoDevice"},
                                         {AudioErrorKind::PermissionDenied, "permission-denied", "PermissionDenied"},
                                         {AudioErrorKind::UnsupportedFormat, "unsupported-format", "UnsupportedFormat"},
                                         {AudioErrorKind::Other, "other", "Other"}}) {
    EXPECT_EQ(serialised_kind(c.kind), c.serialised);
    EXPECT_EQ(kind_name(c.kind), c.name);
  }
}

}  // namespace
}  // namespace tuvo::audio
