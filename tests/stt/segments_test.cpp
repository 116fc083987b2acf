/*
 * Checks where long recordings are cut and how the final pass runs a transcriber over the pieces.
 * The splitting tests blank out stretches of a synthetic tone and work out the expected cut in
 * frames of 320 samples. The transcription tests replace the model with a lambda, time with a
 * clock moved by hand, and the progress display with a recorder, so they need no model and never
 * wait.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "stt/final_pass.h"

namespace tuvo::stt {
namespace {

constexpr size_t kRate = 16000;

// A 300 Hz tone completes six periods in each 320-sample frame, so no frame of it is quiet by
// chance and pauses exist only where a test puts them.
std::vector<float> speech(size_t n) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 300 * static_cast<double>(i) / 16000.0));
  return out;
}

// Does no bounds check: from + length must not exceed the size of the vector.
void quiet(std::vector<float>& samples, size_t from, size_t length) {
  std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(from), length, 0.0F);
}

// 400000 samples, or 25 s, is the longest single segment, and one sample more starts a second.
// Empty input gives one empty segment, not an empty list.
TEST(SplitIntoSegments, ShortRecordingsAreOneSegment) {
  EXPECT_EQ(split_into_segments(speech(400000)), (std::vector<Segment>{{0, 400000}}));
  EXPECT_EQ(split_into_segments({}), (std::vector<Segment>{{0, 0}}));
  auto split = split_into_segments(speech(400001));
  ASSERT_EQ(split.size(), 2U);
  EXPECT_EQ(split[0], (Segment{0, 400000}));
  EXPECT_EQ(split[1], (Segment{400000, 400001}));
}

TEST(SplitIntoSegments, CutsInTheMiddleOfAPauseNear20Seconds) {
  auto samples = speech(30 * kRate);
  quiet(samples, 19 * kRate + 160, kRate);  // frames 951 to 1001
  auto split = split_into_segments(samples);
  ASSERT_EQ(split.size(), 2U);
  size_t a = (19 * kRate + 160) / 320 + 1;  // the first wholly quiet frame
  size_t b = (20 * kRate + 160) / 320;      // the first frame with sound again
  // The pause covers samples 304160 to 320160 and so begins and ends halfway through a frame.
  // Those half-quiet frames count as sound, which leaves a = 951 and b = 1000. The middle is frame
  // 975 after integer division, so the cut falls at sample 312000.
  EXPECT_EQ(split[0].end, (a + b) / 2 * 320);
  EXPECT_EQ(split[1], (Segment{split[0].end, samples.size()}));
}

TEST(SplitIntoSegments, WithoutPausesCutsEvery400000Samples) {
  auto split = split_into_segments(speech(1000000));
  // The last 200000 samples fit in one segment and are taken whole.
  EXPECT_EQ(split, (std::vector<Segment>{{0, 400000}, {400000, 800000}, {800000, 1000000}}));
}

TEST(SplitIntoSegments, TheLastLongEnoughPauseInTheWindowWins) {
  auto samples = speech(30 * kRate);
  quiet(samples, 14 * kRate, 20UL * 320);  // 20 frames: a candidate
  quiet(samples, 22 * kRate, 14UL * 320);  // 14 frames: too short
  auto split = split_into_segments(samples);
  ASSERT_EQ(split.size(), 2U);
  // The pause starts at frame 700, and half of its 20 frames is 10, so the cut is at frame 710,
  // sample 227200.
  EXPECT_EQ(split[0].end, (14 * kRate / 320 + 10) * 320);
  auto later = speech(30 * kRate);
  quiet(later, 14 * kRate, 20UL * 320);
  // 16 frames are enough where 14 were not. This later pause beats the longer one at 14 s, so
  // position decides and not length. Its middle is frame 1108, sample 354560.
  quiet(later, 22 * kRate, 16UL * 320);
  EXPECT_EQ(split_into_segments(later)[0].end, (22 * kRate / 320 + 8) * 320);
}

TEST(SplitIntoSegments, APauseRunningPastTheWindowCountsOnlyInsideIt) {
  auto samples = speech(30 * kRate);
  size_t window_end_frame = 400000 / 320;  // 1250
  // The pause spans frames 1230 to 1270, but the window ends at 1250, so the expected cut is frame
  // 1240, sample 396800. The middle of the whole pause would be frame 1250, which is also where a
  // cut without any pause falls.
  quiet(samples, (window_end_frame - 20) * 320, 40UL * 320);
  auto split = split_into_segments(samples);
  EXPECT_EQ(split[0].end, (window_end_frame - 20 + window_end_frame) / 2 * 320);
}

using Clock = std::chrono::steady_clock;

// Time stands still unless a test changes now. The returned function keeps a pointer to this
// object, so the object must outlive it.
struct FakeClock {
  Clock::time_point now{};
  // The qualifier is needed: plain Clock means the steady_clock alias above, while stt::Clock is
  // the callable type that transcribe_segments takes.
  stt::Clock function() {
    return [this] { return now; };
  }
};

// Records each (done, total) pair in call order. Its sink also points back to this object.
struct Progress {
  std::vector<std::pair<size_t, size_t>> seen;
  ProgressSink sink() {
    return [this](size_t d, size_t t) { seen.emplace_back(d, t); };
  }
};

TEST(TranscribeSegments, JoinsTextsAndReportsProgress) {
  FakeClock clock;
  Progress progress;
  auto samples = speech(20000);
  auto result = transcribe_segments(
      samples, [](std::span<const float>) -> Result<std::string> { return std::string("  hello there \n"); },
      std::chrono::seconds(20), progress.sink(), clock.function());
  EXPECT_EQ(result.to_json().dump(), R"({"text":"hello there","notice":null})");
  // The first report comes with nothing done yet, so one segment gives two reports.
  EXPECT_EQ(progress.seen, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 1}}));
}

TEST(TranscribeSegments, SilentSegmentsAreSkippedAndNanCountsAsSound) {
  FakeClock clock;
  Progress progress;
  int calls = 0;
  auto count = [&](std::span<const float>) -> Result<std::string> {
    ++calls;
    return std::string("x");
  };
  // The level is low but not zero, which shows that silence is judged by a threshold and not by
  // exact zeros.
  std::vector<float> silence(900000, 0.00009F);
  auto result = transcribe_segments(silence, count, std::chrono::seconds(20), progress.sink(), clock.function());
  EXPECT_EQ(result, FinalPassResult{});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(progress.seen.size(), 4U);  // 0 of 3, then every segment
  // One NaN makes the first of the three segments count as sound. The other two are still skipped,
  // so the transcriber runs once.
  silence[5] = std::numeric_limits<float>::quiet_NaN();
  (void)transcribe_segments(silence, count, std::chrono::seconds(20), progress.sink(), clock.function());
  EXPECT_EQ(calls, 1);
}

TEST(TranscribeSegments, AFailureInTheSecondSegmentStopsWithTheFailedNotice) {
  FakeClock clock;
  Progress progress;
  int calls = 0;
  auto result = transcribe_segments(
      speech(1000000),
      [&](std::span<const float>) -> Result<std::string> {
        if (++calls == 2) return fail("Whisper returned no result");
        return std::string("x");
      },
      std::chrono::seconds(20), progress.sink(), clock.function());
  EXPECT_EQ(result.notice, make_failed_notice());
  EXPECT_FALSE(result.text);
  // The failed segment is never reported as done, and the text from the first one is dropped
  // instead of being returned as a partial transcript.
  EXPECT_EQ(progress.seen, (std::vector<std::pair<size_t, size_t>>{{0, 3}, {1, 3}}));
}

TEST(TranscribeSegments, TheLimitIsCheckedBetweenSegmentsAndAfterTheLast) {
  // With 1, the clock passes the limit during the first segment and the second is never started.
  // With 3, every segment has been transcribed, yet the check after the last one still discards
  // the text.
  for (int slow_segment : {1, 3}) {
    FakeClock clock;
    Progress progress;
    int calls = 0;
    auto result = transcribe_segments(
        speech(1000000),
        [&](std::span<const float>) -> Result<std::string> {
          if (++calls == slow_segment) clock.now += std::chrono::seconds(21);
          return std::string("x");
        },
        std::chrono::seconds(20), progress.sink(), clock.function());
    EXPECT_EQ(result.notice, make_timeout_notice()) << slow_segment;
    EXPECT_FALSE(result.text);
    EXPECT_EQ(calls, slow_segment);
  }
  FakeClock clock;
  Progress progress;
  auto exactly = transcribe_segments(
      speech(20000),
      [&](std::span<const float>) -> Result<std::string> {
        clock.now += std::chrono::seconds(20);
        return std::string("x");
      },
      std::chrono::seconds(20), progress.sink(), clock.function());
  EXPECT_EQ(exactly.text, "x");  // only more time than the limit times out
}

}  // namespace
}  // namespace tuvo::stt
