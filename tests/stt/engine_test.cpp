/*
 * Runs speech recognition through the real engine with generated models: the configuration it
 * receives, live transcripts, the final pass, and missing or damaged models. Tones stand in for
 * speech and silence for pauses; they are written to a WAV file, named in an environment variable
 * before audio_start, or put straight into the recording. Commands go through the fake window and
 * transcripts come back as events, which arrive only while the test pumps. Checks that may end the
 * process, or need one without the engine loaded, run in a child process.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "engine_fixture.h"
#include "stt/sherpa_engine.h"
#include "stt/stream_recognizer.h"
#include "stt/whisper.h"

namespace tuvo::test {

// Writes 16 kHz mono, so 16000 samples make one second. The float format keeps the samples as they
// are, without rounding them to integers.
std::filesystem::path SpeechAppFixture::write_recording(const std::string& name, const std::vector<float>& samples) {
  auto path = data_home.path() / name;
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // An ASSERT cannot be used in a function that returns a value, so the null case is also tested
  // by hand below.
  EXPECT_NE(file, nullptr);
  if (file != nullptr) {
    // With one channel the number of items equals the number of frames.
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Closing completes the file, so it must happen before the path is handed out.
    sf_close(file);
  }
  return path;
}

namespace {

// What the engine writes to the standard error stream while `action` runs.
template <class F>
std::string captured_stderr(F&& action) {
  // Works on the file descriptor because the engine is a shared library that writes to the
  // process's stderr itself; swapping a C++ stream buffer would miss that. Output of other threads
  // lands in the file too.
  TempDir dir;
  auto path = dir.path() / "stderr.txt";
  // Sends text buffered earlier to the old target, so it does not end up in the capture.
  fflush(stderr);
  // Keeps the original stream reachable, so that it can be put back after the action.
  int saved = dup(STDERR_FILENO);
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(file, STDERR_FILENO);
  action();
  // Must come before the descriptor is restored, or text still buffered would go to the real
  // stderr.
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both ids are also the names of the model folders below models_dir.
constexpr const char* kStreamId = "stt-stream-zipformer-en-20m";
constexpr const char* kWhisperId = "stt-final-whisper-tiny-en";

struct SpeechEngine : SpeechAppFixture {
  void SetUp() override {
    SpeechAppFixture::SetUp();
    // Needs models_dir, which the base SetUp has just resolved and created.
    auto made = generate_speech_models(models_dir);
    ASSERT_TRUE(made) << made.error();
  }
};

TEST_F(SpeechEngine, TheEngineReceivesTheConfigurationAsWeDeclaredIt) {
  // The engine prints the configuration as it sees it, so a field declared at the wrong place or
  // with the wrong type would show up here as a wrong value.
  std::string online = captured_stderr([&] {
    auto loaded = stt::load_online_recognizer(models_dir / kStreamId, 1);
    EXPECT_TRUE(loaded) << loaded.error();
  });
  auto folder = (models_dir / kStreamId).string();
  // The three min_trailing_silence entries are the rules that end a segment: 2.4 s of silence, 1.2
  // s of silence, or an utterance of 20 s.
  for (const std::string& expected :
       std::vector<std::string>{"sampling_rate=16000",
                                "feature_dim=80",
                                "encoder=\"" + folder + "/encoder.onnx\"",
                                "decoder=\"" + folder + "/decoder.onnx\"",
                                "joiner=\"" + folder + "/joiner.onnx\"",
                                "tokens=\"" + folder + "/tokens.txt\"",
                                std::string("num_threads=2"),
                                std::string("debug=True"),
                                std::string("provider=\"cpu\""),
                                std::string("model_type=\"\""),
                                std::string("min_trailing_silence=2.4, min_utterance_length=0"),
                                std::string("min_trailing_silence=1.2, min_utterance_length=0"),
                                std::string("min_trailing_silence=0, min_utterance_length=20"),
                                std::string("max_active=4"),
                                std::string("enable_endpoint=True"),
                                std::string("max_active_paths=4"),
                                std::string("decoding_method=\"greedy_search\""),
                                std::string("blank_penalty=0"),
                                std::string("rule_fsts=\"\""),
                                std::string("hotwords_file=\"\"")}) {
    EXPECT_NE(online.find(expected), std::string::npos) << expected << "\n" << online;
  }

  std::string offline = captured_stderr([&] {
    auto loaded = stt::load_whisper_recognizer(models_dir / kWhisperId, 1);
    EXPECT_TRUE(loaded) << loaded.error();
  });
  auto wfolder = (models_dir / kWhisperId).string();
  // The whisper files carry the "tiny.en-" prefix, unlike the streaming ones, and this recognizer
  // is expected to use 4 threads instead of 2.
  for (const std::string& expected : std::vector<std::string>{
           "sampling_rate=16000", "feature_dim=80", "encoder=\"" + wfolder + "/tiny.en-encoder.onnx\"",
           "decoder=\"" + wfolder + "/tiny.en-decoder.onnx\"", std::string("language=\"en\""),
           std::string("task=\"transcribe\""), std::string("tail_paddings=-1"),
           std::string("enable_token_timestamps=False"), std::string("enable_segment_timestamps=False"),
           "tokens=\"" + wfolder + "/tiny.en-tokens.txt\"", std::string("num_threads=4"), std::string("debug=True"),
           std::string("provider=\"cpu\""), std::string("decoding_method=\"greedy_search\""),
           std::string("max_active_paths=4"), std::string("model=\"\", scale=1")}) {
    EXPECT_NE(offline.find(expected), std::string::npos) << expected << "\n" << offline;
  }
}

TEST_F(SpeechEngine, LiveTranscriptAndFinalPassOverARecordedFile) {
  // Each pause of 2 s is longer than the 1.2 s rule, so each tone becomes a segment of its own and
  // two finals are expected.
  std::vector<float> samples;
  append_tone(samples, 1.0);
  append_silence(samples, 2.0);
  append_tone(samples, 1.0);
  append_silence(samples, 2.0);
  // Set before audio_start, so that the session takes its sound from this file.
  setenv(audio::kAudioFileVariable, write_recording("speech.wav", samples).c_str(), 1);

  ASSERT_EQ(fake->invoke("mascot", "audio_start").body, "null");
  auto started = fake->invoke("mascot", "stt_start");
  ASSERT_TRUE(started.ok) << started.body;
  // The 20 seconds are only an upper bound; the pump returns as soon as the second final is there.
  ASSERT_TRUE(fake->pump_until([&] { return payloads("stt:final").size() == 2; }, std::chrono::seconds(20)));
  ASSERT_EQ(fake->invoke("mascot", "audio_stop").body, "null");
  ASSERT_EQ(fake->invoke("mascot", "stt_stop").body, "null");
  // Delivers events that were still queued when the worker stopped.
  fake->pump();

  // How many words a tone yields is not fixed, so one or more are accepted. The full stop belongs
  // to finals only; the partials below must not have it.
  std::regex final_text("Hello( hello)*\\.");
  auto finals = payloads("stt:final");
  ASSERT_EQ(finals.size(), 2U);
  for (size_t i = 0; i < finals.size(); ++i) {
    EXPECT_EQ(finals[i]["id"].get<uint64_t>(), i);
    EXPECT_TRUE(std::regex_match(finals[i]["text"].get<std::string>(), final_text)) << finals[i].dump();
  }
  auto partials = payloads("stt:partial");
  ASSERT_GE(partials.size(), 2U);
  EXPECT_EQ(partials[0]["text"], "Hello");
  for (const auto& p : partials)
    EXPECT_TRUE(std::regex_match(p["text"].get<std::string>(), std::regex("Hello( hello)*")));

  // Runs after both stops, so it works on the recording kept in the audio state, not on live
  // sound.
  auto answer = fake->invoke("mascot", "final_pass_run");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, R"({"text":"final pass text","notice":null})");
  fake->pump();
  auto progress = payloads("stt:final-progress");
  // The 6 s recording is handled as one piece: 0 of 1 is reported first, then 1 of 1.
  ASSERT_EQ(progress.size(), 2U);
  EXPECT_EQ(progress[0].dump(), R"({"done":0,"total":1})");
  EXPECT_EQ(progress[1].dump(), R"({"done":1,"total":1})");
  // The pass takes the samples out, so a second pass would not see this recording again.
  std::lock_guard lock(audio_state->recording->mutex);
  EXPECT_TRUE(audio_state->recording->samples.empty());
}

TEST_F(SpeechEngine, ASecondStartEndsTheFirstWorkerWithoutWaitingForQuietAndCountsFromZero) {
  std::vector<float> samples;
  append_tone(samples, 1.0);
  append_silence(samples, 2.0);
  // Long enough for the second start to fall inside this tone.
  append_tone(samples, 4.0);
  append_silence(samples, 2.0);
  setenv(audio::kAudioFileVariable, write_recording("speech.wav", samples).c_str(), 1);
  ASSERT_EQ(fake->invoke("mascot", "audio_start").body, "null");
  ASSERT_EQ(fake->invoke("mascot", "stt_start").body, "null");
  ASSERT_TRUE(fake->pump_until([&] { return payloads("stt:final").size() == 1; }, std::chrono::seconds(20)));
  // Into the second tone, which plays on: the second start must not wait for it to end.
  size_t partials_of_first = payloads("stt:partial").size();
  ASSERT_TRUE(fake->pump_until([&] { return payloads("stt:partial").size() >= partials_of_first + 2; },
                               std::chrono::seconds(20)));
  auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(fake->invoke("mascot", "stt_start").body, "null");
  // Waiting for quiet would cost the rest of the 4 s tone plus at least 1.2 s of silence.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  ASSERT_TRUE(fake->pump_until(
      [&] {
        // Finals of both workers in one list: two from the first, then one from the second, which
        // hears the rest of the tone.
        auto finals = payloads("stt:final");
        return finals.size() >= 3;
      },
      std::chrono::seconds(20)));
  auto finals = payloads("stt:final");
  EXPECT_EQ(finals[0]["id"], 0);
  EXPECT_EQ(finals[1]["id"], 1);  // the first worker's last segment, under its own numbering
  EXPECT_EQ(finals[2]["id"], 0);  // the new worker starts again
  ASSERT_EQ(fake->invoke("mascot", "stt_stop").body, "null");
  // Stopping again with no worker running must also succeed.
  ASSERT_EQ(fake->invoke("mascot", "stt_stop").body, "null");
}

TEST_F(SpeechEngine, StartWithoutRecordingFailsAndChangesNothing) {
  auto answer = fake->invoke("mascot", "stt_start");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, Json("Recording has not started, so there is nothing to transcribe.").dump());
  std::lock_guard lock(stt_state->recognizer_mutex);
  // A null recognizer shows that the refusal came without a model being loaded and kept.
  EXPECT_EQ(stt_state->recognizer, nullptr);
}

TEST_F(SpeechEngine, ThePassIsSkippedWhenDisabledOrTooShortButAlwaysTakesTheRecording) {
  auto noop = [](size_t, size_t) {};
  // The pass gets its clock as a function next to its time limit; here it is the real one.
  auto now = [] { return std::chrono::steady_clock::now(); };
  struct Case {
    size_t samples;
    bool enabled;
    std::string answer;
  };
  // At 16 kHz the shortest accepted recording is 4800 samples, or 0.3 s: 4799 is refused, 4800
  // gives one word and 16000 the whole text. The 20000 samples are long enough, so only the
  // disabled flag can stop them.
  for (const auto& c :
       std::vector<Case>{{20000, false, R"({"text":null,"notice":null})"},
                         {4799, true, R"({"text":null,"notice":null})"},
                         {4800, true, R"({"text":"final","notice":null})"},  // 0.3 s leaves room for one token
                         {16000, true, R"({"text":"final pass text","notice":null})"}}) {
    {
      // Held only within the inner scope, so it is free again when run_final_pass works on the
      // same recording.
      std::lock_guard lock(audio_state->recording->mutex);
      audio_state->recording->samples.clear();
      // append_tone takes seconds, so 4800 samples become 0.3.
      append_tone(audio_state->recording->samples, static_cast<double>(c.samples) / 16000);
    }
    auto result =
        stt::run_final_pass(*audio_state->recording, *final_pass_state, std::chrono::seconds(20), c.enabled, noop, now);
    EXPECT_EQ(result.to_json().dump(), c.answer) << c.samples;
    std::lock_guard lock(audio_state->recording->mutex);
    // Holds for the skipped cases as well, so old sound cannot slip into the next recording.
    EXPECT_TRUE(audio_state->recording->samples.empty());
  }
  // Pure digital silence is never transcribed.
  std::vector<float> silence(50000, 0.0F);
  audio_state->recording->samples = silence;
  EXPECT_EQ(stt::run_final_pass(*audio_state->recording, *final_pass_state, std::chrono::seconds(20), true, noop, now),
            stt::FinalPassResult{});
}

struct SpeechEngineWithoutModels : SpeechAppFixture {};

// Takes one app through the states of a model folder: absent, filled with garbage, lacking a file,
// and finally valid. The app is never restarted, so a failure that was remembered would break the
// last step.
TEST_F(SpeechEngineWithoutModels, MissingAndCorruptModelsGiveTheirMessagesAndALaterInstallLoads) {
  std::vector<float> samples;
  append_tone(samples, 5.0);
  setenv(audio::kAudioFileVariable, write_recording("speech.wav", samples).c_str(), 1);
  ASSERT_EQ(fake->invoke("mascot", "audio_start").body, "null");

  auto answer = fake->invoke("mascot", "stt_start");
  EXPECT_EQ(answer.body, Json("The speech recognition model is not installed yet.").dump());

  auto folder = models_dir / kStreamId;
  std::filesystem::create_directories(folder);
  // The names are right and only the contents are wrong, so the files are found and the failure
  // comes from loading them.
  for (const char* name : {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"}) {
    std::ofstream(folder / name) << "not a model at all";
  }
  // Written after the model files, so that the folder counts as installed and the start gets as
  // far as loading.
  std::ofstream(folder / ".complete") << "";
  answer = fake->invoke("mascot", "stt_start");
  EXPECT_EQ(answer.body, Json("the speech model could not be loaded (corrupt or incompatible files)").dump());
  // The other files are still garbage, yet the message now names the joiner: the files are looked
  // up before any is loaded.
  std::filesystem::remove(folder / "joiner.onnx");
  answer = fake->invoke("mascot", "stt_start");
  EXPECT_EQ(answer.body, Json("model has no joiner .onnx file").dump());
  {
    std::lock_guard lock(audio_state->session_mutex);
    // Three starts have failed by now, and each must have taken back whatever it subscribed.
    EXPECT_EQ(audio_state->session->subscribers->size(), 0U);  // failed starts leave no queue behind
  }

  auto noop = [](size_t, size_t) {};
  auto now = [] { return std::chrono::steady_clock::now(); };
  // Adds a fresh second of sound on every call, because each pass empties the recording.
  auto take_pass = [&] {
    {
      // The session thread started by an earlier call may still look at the recording.
      std::lock_guard lock(audio_state->recording->mutex);
      append_tone(audio_state->recording->samples, 1.0);
    }
    return stt::run_final_pass(*audio_state->recording, *final_pass_state, std::chrono::seconds(20), true, noop, now);
  };
  EXPECT_EQ(take_pass().notice, stt::make_unavailable_notice());
  auto wfolder = models_dir / kWhisperId;
  std::filesystem::create_directories(wfolder);
  for (const char* name : {"tiny.en-encoder.onnx", "tiny.en-decoder.onnx", "tiny.en-tokens.txt"}) {
    std::ofstream(wfolder / name) << "garbage";
  }
  std::ofstream(wfolder / ".complete") << "";
  // Garbage gives the same notice as a missing model, and the earlier failure does not change the
  // answer.
  EXPECT_EQ(take_pass().notice, stt::make_unavailable_notice());

  ASSERT_TRUE(generate_speech_models(models_dir));
  answer = fake->invoke("mascot", "stt_start");
  EXPECT_EQ(answer.body, "null");
  EXPECT_EQ(take_pass().text, "final pass text");
}

TEST_F(SpeechEngineWithoutModels, AWhisperModelWithoutItsMetadataEndsOnlyAChildProcess) {
  // In this style the child runs the test binary anew instead of only forking, so threads of the
  // parent cannot disturb it. It repeats the test up to the checked statement, model generation
  // included.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(generate_speech_models(models_dir, {"--only", "whisper", "--drop-metadata", "n_mels"}));
  // Exit code 0 would mean the model loaded and 3 that loading returned an error. The check
  // accepts any other end, because the engine itself stops the process when the metadata is
  // missing.
  EXPECT_EXIT(
      {
        auto loaded = stt::load_whisper_recognizer(models_dir / kWhisperId);
        std::exit(loaded ? 0 : 3);
      },
      [](int status) { return !(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)); }, "");
}

TEST(SpeechEngineLoading, TheEngineIsLoadedOnFirstUseOnlyAndOnce) {
  // All conditions are folded into the child's exit code, because the parent sees nothing else of
  // it. It is 0 only if the library was not mapped before, both loads gave the same engine with
  // the expected version, and it is mapped afterwards.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process: nothing of the engine is mapped until the first load.
  EXPECT_EXIT(
      {
        auto mapped = [] {
          // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking
          // does not load it. The handle counts as a reference and is closed again.
          void* handle = dlopen("libsherpa-onnx-c-api.so", RTLD_NOW | RTLD_NOLOAD);
          if (handle != nullptr) dlclose(handle);
          return handle != nullptr;
        };
        const bool before = mapped();
        auto first = stt::load_sherpa_engine();
        auto second = stt::load_sherpa_engine();
        const bool loaded = first && second && *first == *second && (*first)->CreateOnlineRecognizer != nullptr &&
                            std::string_view((*first)->GetVersionStr()) == stt::kSherpaVersion;
        std::exit(!before && loaded && mapped() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tuvo::test
