/*
 * Builds a fake app that shares its audio, speech and final-pass states with the test, which can
 * thus send commands and also look into the states directly. SetUp must redirect the data folder
 * before it resolves the models folder, or the real one would be used. TearDown ends the speech
 * worker before the audio session.
 */
#pragma once
// An app with the audio and speech states, driven through the fake window system, whose data
// folder is private to the test and holds generated speech models.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "audio/commands.h"
#include "audio/session.h"
#include "audio/test_commands.h"
#include "models/install.h"
#include "shell/fake/fake_backend.h"
#include "stt/final_pass.h"
#include "stt/stt_state.h"
#include "support/fake_app.h"
#include "support/speech_models/speech_models.h"
#include "support/temp_dir.h"

namespace tuvo::test {

struct SpeechAppFixture : ::testing::Test {
  void SetUp() override {
    setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    auto resolved = models::resolve_models_dir();
    ASSERT_TRUE(resolved) << resolved.error();
    models_dir = *resolved;
    std::filesystem::create_directories(models_dir);

    auto built = test::build_fake_app(
        [this](auto& b) {
          b.invoke_handler(test::route_speech_command);
          b.manage(audio_state);
          b.manage(stt_state);
          b.manage(final_pass_state);
        },
        {"mascot"});
    ASSERT_TRUE(built.ok()) << built.error();
    fake = built->fake;
    app = std::move(built->app);
  }
  void TearDown() override {
    stt::stop_stt(*stt_state);
    audio::stop_audio_session(*audio_state);
    // The variable belongs to the whole process, so it would otherwise feed this recording to a
    // later test.
    unsetenv(audio::kAudioFileVariable);
  }

  std::vector<Json> payloads(const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : fake->window("mascot")->events()) {
      if (e.event == name) out.push_back(e.payload);
    }
    return out;
  }
  std::filesystem::path write_recording(const std::string& name, const std::vector<float>& samples);

  // Declared first and so destroyed last: the folder outlives the states and the app.
  TempDir data_home;
  std::filesystem::path models_dir;
  std::shared_ptr<audio::AudioState> audio_state = audio::make_audio_state();
  std::shared_ptr<stt::SttState> stt_state = stt::make_stt_state();
  std::shared_ptr<stt::FinalPassState> final_pass_state = stt::make_final_pass_state();
  // Borrowed from the built app, so valid only while that lives.
  shell::fake::FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
};

}  // namespace tuvo::test
