/*
 * Runs recording sessions from capture queue to events, recording and subscribers, without a real
 * microphone. In the first group a test pushes messages into the queue that the session handed to
 * its source, and a pump on another thread takes them out. The second group goes through the
 * page's commands on a fake app, with a WAV file named by an environment variable. As results
 * appear on other threads, tests poll for them and take the matching mutex before looking at
 * shared state.
 */
#include "audio/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

#include "audio/commands.h"
#include "audio/test_commands.h"
#include "shell/fake/fake_backend.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fifo.h"
#include "support/temp_dir.h"
#include "wav_test_files.h"

namespace tuvo::audio {
namespace {

// The session reports from its own thread while the test reads, so both sides lock and the getters
// return copies, not references.
class RecordedEvents final : public AudioEvents {
 public:
  void level(float rms) override {
    std::lock_guard lock(mutex_);
    levels_.push_back(rms);
  }
  void error(const AudioError& error) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
  }
  std::vector<float> levels() {
    std::lock_guard lock(mutex_);
    return levels_;
  }
  std::vector<AudioError> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<float> levels_;
  std::vector<AudioError> errors_;
};

// Hands its capture queue to the test, which plays the device.
class ManualSource final : public AudioSource {
 public:
  // The pointer must stay valid until start() has run, as that is when the queue is stored through
  // it; the fixture's capture member fulfils this.
  explicit ManualSource(std::shared_ptr<AudioQueue>* out) : out_(out) {}
  AudioStatus start(std::shared_ptr<AudioQueue> queue) override {
    *out_ = std::move(queue);
    return {};
  }
  void stop() override {}

 private:
  std::shared_ptr<AudioQueue>* out_;
};

class FailingSource final : public AudioSource {
 public:
  AudioStatus start(std::shared_ptr<AudioQueue>) override {
    return Err{AudioError{AudioErrorKind::NoDevice, "No microphone was found. Connect one and try again."}};
  }
  void stop() override {}
};

size_t recorded(AudioState& state) {
  std::lock_guard lock(state.recording->mutex);
  return state.recording->samples.size();
}

// Holds the state, the event sink and the producer's end of the capture queue. capture is set only
// by start(), so play() must come after it.
struct AudioSessionPump : ::testing::Test {
  AudioState state;
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<AudioQueue> capture;

  void start(bool watch) {
    // The "_locked" functions expect the caller to hold session_mutex already.
    std::lock_guard lock(state.session_mutex);
    ASSERT_TRUE(start_audio_session_locked(state, std::make_unique<ManualSource>(&capture), events, watch));
  }
  void play(size_t samples, float value = 0.1F) { capture->push(AudioChunk{std::vector<float>(samples, value)}); }
};

// A level needs more samples than the first chunk brings: 1000 give none, and 600 more complete
// one. The count therefore runs on across chunk borders.
TEST_F(AudioSessionPump, LevelsCountAcrossChunksAndTheRecordingKeepsEverything) {
  start(false);
  play(1000);
  ASSERT_TRUE(test::eventually([&] { return recorded(state) == 1000; }));
  EXPECT_TRUE(events->levels().empty());
  play(600);
  ASSERT_TRUE(test::eventually([&] { return events->levels().size() == 1; }));
  // The root mean square of a constant 0.1 is 0.1 itself.
  EXPECT_NEAR(events->levels()[0], 0.1F, 1e-6);
  stop_audio_session(state);
  EXPECT_EQ(recorded(state), 1600U);
}

TEST_F(AudioSessionPump, NanSamplesStillGiveALevel) {
  start(false);
  play(1600, std::numeric_limits<float>::quiet_NaN());
  ASSERT_TRUE(test::eventually([&] { return events->levels().size() == 1; }));
  // One NaN makes the whole sum NaN. The level is still sent, so bad samples neither stall the
  // pump nor pass for silence.
  EXPECT_TRUE(std::isnan(events->levels()[0]));
  stop_audio_session(state);
}

TEST_F(AudioSessionPump, SilenceWatchWarnsOnceAndTheSessionGoesOn) {
  start(true);
  // 45 chunks of 1600 zeros are 72000 samples or 4.5 s, well past the watch's 3 s. The recording
  // still gets all of them, and one warning stands for the whole stretch.
  for (int i = 0; i < 45; ++i) play(1600, 0.0F);
  ASSERT_TRUE(test::eventually([&] { return recorded(state) == 45UL * 1600; }));
  auto errors = events->errors();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].kind, AudioErrorKind::ProbablePermissionDenied);
  stop_audio_session(state);
}

TEST_F(AudioSessionPump, ASubscriberGetsChunksFromItsSubscriptionOnAndTheEndAtStop) {
  start(false);
  for (int i = 0; i < 20; ++i) play(1600);
  // Waits until the pump has handled all twenty chunks; any still queued would reach the
  // subscriber too and break the count of one below.
  ASSERT_TRUE(test::eventually([&] { return recorded(state) == 20UL * 1600; }));
  auto subscription = subscribe_to_session(state, kSubscriberQueueCapacity);
  ASSERT_TRUE(subscription);
  // A value different from the earlier chunks' 0.1 proves that the subscriber holds the new chunk.
  play(1600, 0.5F);
  ASSERT_TRUE(test::eventually([&] { return subscription->queue->size() == 1; }));
  stop_audio_session(state);
  // 20 + 1 chunks: stopping loses nothing that was already recorded.
  EXPECT_EQ(recorded(state), 21U * 1600);
  auto first = subscription->queue->pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<AudioChunk>(*first).samples[0], 0.5F);
  auto end = subscription->queue->pop();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<AudioEnd>(*end));
}

TEST_F(AudioSessionPump, AnErrorReachesTheSinkAndTheSubscribersAndEndsThePump) {
  start(false);
  // Subscribed before the error is pushed, since a subscriber gets only what comes after it
  // joined.
  auto subscription = subscribe_to_session(state, kSubscriberQueueCapacity);
  capture->push(AudioError{AudioErrorKind::DeviceLost, "The microphone was disconnected or stopped working."});
  ASSERT_TRUE(test::eventually([&] { return events->errors().size() == 1; }));
  auto message = subscription->queue->pop();
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<AudioError>(*message).kind, AudioErrorKind::DeviceLost);
  play(1600);  // the pump has ended: nothing more is recorded
  // Something that must not happen cannot be waited for, so the pump gets 100 ms in which it could
  // have recorded the chunk.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(recorded(state), 0U);
  std::lock_guard lock(state.session_mutex);
  EXPECT_NE(state.session, nullptr);  // still there until stopped
}

TEST_F(AudioSessionPump, AFailedStartLeavesNoSession) {
  start(false);
  // Held over both the stop and the start, so no other caller can begin a session in between.
  std::lock_guard lock(state.session_mutex);
  stop_audio_session_locked(state);
  auto started = start_audio_session_locked(state, std::make_unique<FailingSource>(), events, false);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, AudioErrorKind::NoDevice);
  EXPECT_EQ(state.session, nullptr);
}

// The commands as the page calls them, with the WAV file standing in for the microphone.
struct RecordingCommands : ::testing::Test {
  void SetUp() override {
    auto built = test::build_fake_app(
        [this](auto& b) {
          b.invoke_handler(test::route_speech_command);
          b.manage(audio_state);
        },
        {"mascot"});
    ASSERT_TRUE(built.ok()) << built.error();
    fake = built->fake;
    app = std::move(built->app);
  }
  void TearDown() override {
    // Ends the session's work before the members go away. The variable is cleared because it
    // belongs to the process and would steer later tests.
    stop_audio_session(*audio_state);
    unsetenv(kAudioFileVariable);
  }
  std::vector<shell::fake::DeliveredEvent> events_named(const std::string& name) {
    std::vector<shell::fake::DeliveredEvent> out;
    for (const auto& e : fake->window("mascot")->events()) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }

  test::TempDir dir;
  // Shared with the app through manage(), so a test can look at the very recording that the
  // commands change.
  std::shared_ptr<AudioState> audio_state = make_audio_state();
  shell::fake::FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
};

TEST_F(RecordingCommands, RecordsAFileAndKeepsItAcrossStartsUntilCleared) {
  auto wav = dir.path() / "speech.wav";
  ASSERT_TRUE(test::write_wav(wav, std::vector<float>(3200, 0.2F), 16000, 1, SF_FORMAT_FLOAT));
  setenv(kAudioFileVariable, wav.c_str(), 1);

  for (int round = 1; round <= 2; ++round) {
    auto answer = fake->invoke("mascot", "audio_start");
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, "null");
    // The total is 3200 after the first round and 6400 after the second: a new start, even without
    // a stop before it, adds to the recording instead of replacing it.
    ASSERT_TRUE(test::eventually([&] { return recorded(*audio_state) == 3200UL * static_cast<size_t>(round); }));
  }
  // Each round of 3200 samples gives three levels, so levels come more often than once per
  // 1600-sample chunk. The fake app delivers events only while it is pumped, hence pump_until.
  ASSERT_TRUE(fake->pump_until([&] { return events_named("audio:level").size() == 6; }));
  EXPECT_NEAR(events_named("audio:level")[0].payload["rms"].get<double>(), 0.2, 1e-6);
  EXPECT_TRUE(events_named("audio:error").empty());  // no silence watch for a file

  EXPECT_EQ(fake->invoke("mascot", "audio_stop").body, "null");
  EXPECT_EQ(recorded(*audio_state), 6400U);
  EXPECT_EQ(fake->invoke("mascot", "audio_clear").body, "null");
  EXPECT_EQ(recorded(*audio_state), 0U);
  EXPECT_EQ(fake->invoke("mascot", "audio_stop").body, "null");  // nothing running: still fine
}

TEST_F(RecordingCommands, AFileThatCannotBePlayedFailsAtOnceWithKindAndMessage) {
  // Opening a FIFO for reading normally blocks until a writer appears. This case shows that the
  // path is refused before that can happen, and returns_within keeps a hang from stopping the test
  // run.
  test::Fifo fifo(dir.path() / "fifo.wav");
  std::filesystem::create_directory(dir.path() / "folder.wav");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir.path() / "nope.wav", "cannot open WAV: No such file or directory"},
      {fifo.path(), "cannot open WAV: a FIFO, not a regular file"},
      {dir.path() / "folder.wav", "cannot open WAV: a folder, not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    setenv(kAudioFileVariable, path.c_str(), 1);
    shell::Answer answer;
    ASSERT_TRUE(fifo.returns_within([&] { answer = fake->invoke("mascot", "audio_start"); }));
    EXPECT_FALSE(answer.ok);
    // The page gets the failure as JSON with both fields, so the whole text is compared.
    EXPECT_EQ(answer.body, Json({{"kind", "other"}, {"message", message}}).dump());
    std::lock_guard lock(audio_state->session_mutex);
    EXPECT_EQ(audio_state->session, nullptr);
  }
}

TEST_F(RecordingCommands, ListingDevicesNeverFails) {
  auto answer = fake->invoke("mascot", "audio_list_devices");
  EXPECT_TRUE(answer.ok);
  // Only the shape is checked, because the number of microphones depends on the machine that runs
  // the test.
  EXPECT_TRUE(Json::parse(answer.body).is_array());
}

}  // namespace
}  // namespace tuvo::audio
