/*
 * Tests the steps between raw microphone buffers and the mono 16 kHz chunks placed on the queue:
 * mixing, resampling and cutting into chunks, first one by one and then together through the
 * capture state. Buffers go in through on_input_data, and flush_capture must follow the last one
 * to release what is still held back. Generated tones and a single impulse make length, pitch and
 * timing measurable. The mapping of stream errors and the device list are checked at the end.
 */
#include "audio/capture_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio/device_list.h"
#include "audio/mic_source.h"
#include "audio/resampler.h"

namespace tuvo::audio {
namespace {

// Returns interleaved samples with the same value in every channel of a frame, so frames counts
// time steps and the vector holds frames times channels values.
std::vector<float> sine(double frequency, double rate, size_t frames, size_t channels = 1, float amplitude = 0.5F) {
  std::vector<float> out(frames * channels);
  for (size_t f = 0; f < frames; ++f) {
    auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(f) / rate));
    for (size_t c = 0; c < channels; ++c) out[f * channels + c] = v;
  }
  return out;
}

double zero_crossing_frequency(std::span<const float> samples, double rate) {
  size_t crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    // Zero counts as positive, so a sample that lands exactly on zero is not counted as two
    // crossings.
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  // A cycle crosses zero twice, so half the crossings divided by the length in seconds gives
  // hertz.
  return static_cast<double>(crossings) / 2.0 / (static_cast<double>(samples.size()) / rate);
}

std::vector<float> drain_chunks(AudioQueue& queue) {
  std::vector<float> all;
  // A zero timeout makes the loop end as soon as the queue is empty, so everything must be queued
  // beforehand.
  while (auto m = queue.pop(std::chrono::milliseconds(0))) {
    // std::get throws if the message is not an audio chunk, which fails the test.
    auto& chunk = std::get<AudioChunk>(*m);
    all.insert(all.end(), chunk.samples.begin(), chunk.samples.end());
  }
  return all;
}

TEST(MixToMono, AveragesCompleteFramesOnly) {
  struct Case {
    std::vector<float> in;
    size_t channels;
    std::vector<float> out;
  };
  // In the second case the frames (1, 3) and (2, 4) average to 2 and 3, and the 9 is dropped
  // because its partner is missing. Zero channels give an empty result instead of a division by
  // zero.
  for (const auto& c : std::vector<Case>{{{1, 2, 3}, 1, {1, 2, 3}},
                                         {{1, 3, 2, 4, 9}, 2, {2, 3}},
                                         {{3, 6, 9, 1, 1, 1}, 3, {6, 1}},
                                         {{1, 2}, 0, {}},
                                         {{1}, 2, {}}}) {
    EXPECT_EQ(mix_to_mono(c.in, c.channels), c.out) << c.channels;
  }
}

TEST(ResamplerInputChunk, IsTwentyMillisecondsAndAtLeast64Frames) {
  struct Case {
    int rate;
    size_t chunk;
  };
  // Twenty milliseconds is a fiftieth of the rate, so 44,100 gives 882. At 3,000 that would be 60,
  // which is raised to the minimum of 64.
  for (const auto& c : std::vector<Case>{{8000, 160},
                                         {22050, 441},
                                         {24000, 480},
                                         {32000, 640},
                                         {44100, 882},
                                         {48000, 960},
                                         {96000, 1920},
                                         {192000, 3840},
                                         {3000, 64}}) {
    EXPECT_EQ(resampler_input_chunk(c.rate), c.chunk) << c.rate;
  }
}

TEST(Rechunker, HandsOutWholeChunksAndKeepsTheRest) {
  Rechunker rechunker(1600);
  EXPECT_TRUE(rechunker.push(std::vector<float>(1000, 1)).empty());
  // 1,000 samples were held back, so there are now 3,500: two chunks of 1,600 and a rest of 300.
  // The first chunk changes from 1 to 2 at index 1,000, which shows that order is kept across
  // calls.
  auto chunks = rechunker.push(std::vector<float>(2500, 2));
  ASSERT_EQ(chunks.size(), 2U);
  EXPECT_EQ(chunks[0].size(), 1600U);
  EXPECT_EQ(chunks[0][999], 1.0F);
  EXPECT_EQ(chunks[0][1000], 2.0F);
  EXPECT_EQ(rechunker.take_rest().size(), 300U);
  // Taking the rest also clears it, so a second call finds nothing.
  EXPECT_TRUE(rechunker.take_rest().empty());
}

TEST(Resampler, InvalidRateFailsWithADescription) {
  auto made = Resampler::create(0, 16000);
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().empty());
  auto state = make_capture_state(0, 1);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind, AudioErrorKind::UnsupportedFormat);
  // The prefix tells which step refused the format.
  EXPECT_TRUE(state.error().message.starts_with("resampler: "));
}

TEST(Resampler, KeepsLengthAndFrequencyAtCommonRates) {
  for (int rate : {8000, 22050, 44100, 48000, 96000}) {
    auto made = Resampler::create(rate, 16000);
    ASSERT_TRUE(made) << made.error();
    auto& resampler = **made;
    auto input = sine(1000, rate, static_cast<size_t>(rate));  // one second
    std::vector<float> out;
    size_t piece = resampler_input_chunk(rate);
    for (size_t at = 0; at < input.size(); at += piece) {
      auto part = resampler.process(std::span<const float>(input).subspan(at, std::min(piece, input.size() - at)));
      ASSERT_TRUE(part);
      out.insert(out.end(), part->begin(), part->end());
    }
    // The resampler still holds the end of the signal after the last input, so without draining
    // the output would come up short.
    auto tail = resampler.drain();
    ASSERT_TRUE(tail);
    out.insert(out.end(), tail->begin(), tail->end());
    // Guards the erase below, which would run past the end if the output were shorter than the
    // delay.
    ASSERT_GE(out.size(), resampler.delay());
    // The first delay() samples are the filter's lag. Removing them lines the output up with the
    // input and brings one second back to about 16,000 samples.
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(resampler.delay()));
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 2.0) << rate;
    // Leaves out 800 samples at the start and about 1,200 at the end, where the filter meets the
    // edge of the signal. Over 14,000 samples one crossing more or less shifts the result by about
    // 0.6 Hz, well within the tolerance of 5.
    EXPECT_NEAR(zero_crossing_frequency(std::span<const float>(out).subspan(800, 14000), 16000), 1000.0, 5.0) << rate;
  }
}

TEST(CaptureState, SixteenKilohertzMonoNeedsNoResamplerAndFlushesTheRest) {
  auto state = make_capture_state(16000, 1);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->resampler, nullptr);
  AudioQueue queue(100);
  on_input_data(**state, std::vector<float>(1600, 0.1F), queue);
  EXPECT_EQ(queue.size(), 1U);
  on_input_data(**state, std::vector<float>(700, 0.1F), queue);
  // 700 samples do not fill a chunk of 1,600, so they wait in the state until the flush.
  EXPECT_EQ(queue.size(), 1U);
  flush_capture(**state, queue);
  (void)queue.pop();
  // The full chunk was popped just before, so this is the short one from the flush.
  auto last = queue.pop();
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<AudioChunk>(*last).samples.size(), 700U);
}

TEST(CaptureState, StereoAt48kBecomesMonoAt16kWithTheDelayDropped) {
  auto made = make_capture_state(48000, 2);
  ASSERT_TRUE(made);
  auto& state = **made;
  ASSERT_NE(state.resampler, nullptr);
  EXPECT_EQ(state.input_chunk, 960U);

  // Two seconds of stereo silence with one impulse at 0.5 s, delivered in odd-sized buffers.
  std::vector<float> input(96000UL * 2, 0.0F);
  // Both channels carry the impulse, so mixing keeps its full height.
  input[24000UL * 2] = 1.0F;
  input[24000UL * 2 + 1] = 1.0F;
  AudioQueue queue(1000);
  // The step is a whole number of stereo frames, because mixing drops an incomplete one. 777
  // frames do not divide evenly into input chunks of 960, so samples have to carry over from one
  // call to the next.
  for (size_t at = 0; at < input.size(); at += 2UL * 777) {
    size_t n = std::min<size_t>(2UL * 777, input.size() - at);
    on_input_data(state, std::span<const float>(input).subspan(at, n), queue);
  }
  flush_capture(state, queue);
  auto out = drain_chunks(queue);
  EXPECT_NEAR(static_cast<double>(out.size()), 32000.0, 2.0);
  // Half a second is frame 24,000 at 48 kHz and sample 8,000 at 16 kHz. A delay left in the output
  // would move the peak later.
  EXPECT_NEAR(static_cast<double>(impulse_peak(out)), 8000.0, 1.0);
}

TEST(StreamErrors, MapToTheUsersCategories) {
  using C = platform::pulse::StreamErrorCategory;
  struct Case {
    C category;
    std::optional<AudioErrorKind> kind;
    std::string message;
  };
  // The first three categories map to no error, so they give the user nothing to see. A lost
  // device and a denied permission have fixed texts, while the others pass on the layer's own.
  for (const auto& c : std::vector<Case>{
           {C::Rerouted, std::nullopt, ""},
           {C::RealtimeRefused, std::nullopt, ""},
           {C::Xrun, std::nullopt, ""},
           {C::DeviceUnavailable, AudioErrorKind::DeviceLost, "The microphone was disconnected or stopped working."},
           {C::ConfigInvalidated, AudioErrorKind::DeviceLost, "The microphone was disconnected or stopped working."},
           {C::PermissionDenied, AudioErrorKind::PermissionDenied, "The system denied access to the microphone."},
           {C::DeviceBusy, AudioErrorKind::Other, "Audio error: layer text"},
           {C::Backend, AudioErrorKind::Other, "Audio error: layer text"}}) {
    auto mapped = map_stream_error({c.category, "layer text"});
    // Stops here on a mismatch, since c.kind is dereferenced below whenever an error was mapped.
    ASSERT_EQ(mapped.has_value(), c.kind.has_value()) << platform::pulse::category_name(c.category);
    if (mapped) {
      EXPECT_EQ(mapped->kind, *c.kind);
      EXPECT_EQ(mapped->message, c.message);
    }
  }
  // Without a text from the layer, the category's name takes its place.
  EXPECT_EQ(map_stream_error({C::Backend, ""})->message, "Audio error: Backend");
}

TEST(DeviceList, ListsEachNameOnceAtItsFirstPlace) {
  // The default is given by name. Without one, as in the last check, no entry is marked.
  auto entries = input_device_entries({"USB", "Built-in", "USB", "Headset"}, std::string("USB"));
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].name, "USB");
  EXPECT_TRUE(entries[0].is_default);
  EXPECT_EQ(entries[1].name, "Built-in");
  EXPECT_FALSE(entries[1].is_default);
  for (const auto& e : input_device_entries({"A", "B"}, std::nullopt)) EXPECT_FALSE(e.is_default);
}

}  // namespace
}  // namespace tuvo::audio
