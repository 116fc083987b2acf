/*
 * Calls the model commands by name in an app started for each test and checks the JSON they
 * answer. The fixture registers the commands but adds no download state or settings, so a test
 * that needs either one manages it before its call. An installed model is faked with a marker in
 * the data folder, and a running download with a slot taken from the shared download state. Errors
 * come back as JSON strings, which is why bodies are parsed before messages are compared.
 */
#include "models/model_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "models/app_fixture.h"
#include "models/download_state.h"
#include "settings/settings.h"

namespace tuvo::models {
namespace {

class ModelCommands : public test::AppFixture {
 protected:
  void SetUp() override {
    start({{"list_models", {list_models}},
           {"download_model", {download_model, true}},
           {"cancel_download", {cancel_download}},
           {"get_hardware_profile", {get_hardware_profile}},
           {"select_model_tier", {select_model_tier}},
           {"llm_options_list", {llm_options_list}}});
  }
  // Kept out of SetUp because one test needs download_model to run without this state.
  void manage_downloads() { app->manage<DownloadState>(make_download_state()); }
  // An empty marker file is enough for list_models and download_model to count the model as
  // installed; no model files are written.
  void mark_installed(const std::string& id) {
    std::filesystem::create_directories(data_dir() / "models" / id);
    std::ofstream(data_dir() / "models" / id / ".complete");
  }
  Json body(const shell::Answer& answer) { return Json::parse(answer.body); }
};

TEST_F(ModelCommands, ListModelsAnswersEveryModelWithItsInstallState) {
  mark_installed("stt-final-whisper-base-en");
  auto answer = call("list_models");
  ASSERT_TRUE(answer.ok) << answer.body;
  Json models = body(answer);
  ASSERT_EQ(models.size(), 12U);
  std::vector<std::string> keys;
  // The keys are collected in iteration order, so the comparison below fixes their order as well
  // as their names.
  for (auto it = models[0].begin(); it != models[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "url", "sha256", "size_bytes", "installed_bytes",
                                            "ollama_tag", "license_id", "min_ram_gb", "status", "notes", "installed"}));
  for (const auto& model : models) {
    EXPECT_EQ(model["installed"], model["id"] == "stt-final-whisper-base-en") << model["id"];
  }
  EXPECT_EQ(models[0]["ollama_tag"], nullptr);
  EXPECT_EQ(models[0]["kind"], "stt-stream");
  EXPECT_EQ(models[7]["url"], nullptr);
  EXPECT_EQ(models[7]["status"], "tested");
}

TEST_F(ModelCommands, WithoutADataFolderTheCommandsFail) {
  // Both variables are removed after SetUp has started the app, and the commands are still
  // expected to notice, so the folder has to be looked up during the call.
  test::ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  test::ScopedEnv no_home("HOME", nullptr);
  // Without this, download_model could answer with the missing-state error instead of the folder
  // error.
  manage_downloads();
  for (auto [command, args] :
       std::vector<std::pair<std::string, Json>>{{"list_models", Json::object()},
                                                 {"download_model", {{"id", "stt-final-whisper-base-en"}}},
                                                 {"get_hardware_profile", Json::object()},
                                                 {"select_model_tier", Json::object()},
                                                 {"llm_options_list", Json::object()}}) {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(body(answer), "no app data directory: HOME is not set") << command;
  }
}

TEST_F(ModelCommands, DownloadModelRefusals) {
  manage_downloads();
  struct Case {
    Json args;
    std::string message;
  };
  // The second id is known but has no file to fetch, unlike the unknown first one. In the third
  // case a string is refused for force instead of being converted to a boolean.
  const std::vector<Case> cases = {
      {{{"id", "nope"}}, "unknown model 'nope'"},
      {{{"id", "llm-qwen3-8b"}}, "model 'llm-qwen3-8b' is not a downloadable file"},
      {{{"id", "stt-final-whisper-base-en"}, {"force", "yes"}},
       "invalid args `force` for command `download_model`: expected a boolean"},
      {Json::object(), "invalid args `id` for command `download_model`: missing field `id`"},
  };
  for (const auto& c : cases) {
    auto answer = call("download_model", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(body(answer), c.message);
  }
}

TEST_F(ModelCommands, InstalledModelAnswersNullAtOnceWithoutEvents) {
  manage_downloads();
  mark_installed("stt-stream-zipformer-en-20m");
  // A null force counts as false, so both values leave the installed model alone.
  for (Json force : {Json(nullptr), Json(false)}) {
    auto answer = call("download_model", {{"id", "stt-stream-zipformer-en-20m"}, {"force", force}});
    EXPECT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, "null");
  }
  fake->pump();
  EXPECT_TRUE(fake->window("chat")->events().empty());
}

TEST_F(ModelCommands, WithoutDownloadStateTheFrameworkErrorIsAnswered) {
  auto answer = call("download_model", {{"id", "stt-stream-zipformer-en-20m"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(body(answer), "state not managed for `DownloadState`; it was not added to the app");
}

TEST_F(ModelCommands, CancelOfAModelThatIsNotDownloadingChangesNothing) {
  manage_downloads();
  auto answer = call("cancel_download", {{"id", "stt-stream-zipformer-en-20m"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, "null");
  // An entry left here would make a later download of this id look as if it were already running.
  EXPECT_TRUE(app->state<DownloadState>()->downloads.empty());
}

TEST_F(ModelCommands, CancelSetsTheRunningDownloadsFlag) {
  manage_downloads();
  auto state = app->state<DownloadState>();
  // Holding the slot stands in for a running download without a thread or a transfer. The command
  // has to find the same flag through the id.
  auto slot = DownloadSlot::take(*state, "stt-stream-zipformer-en-20m");
  ASSERT_TRUE(slot);
  ASSERT_TRUE(call("cancel_download", {{"id", "stt-stream-zipformer-en-20m"}}).ok);
  EXPECT_TRUE(slot->cancel_flag().load());
}

TEST_F(ModelCommands, HardwareProfileOfThisComputer) {
  auto answer = call("get_hardware_profile");
  ASSERT_TRUE(answer.ok) << answer.body;
  Json profile = body(answer);
  EXPECT_EQ(profile["os"], "linux");
  EXPECT_GT(profile["ram_bytes"].get<uint64_t>(), 0U);
  // Only a lower bound is checked, since the figure depends on the computer running the test.
  EXPECT_GE(profile["cpu_cores"].get<uint64_t>(), 1U);
  EXPECT_TRUE(profile["gpu"].contains("kind"));
}

TEST_F(ModelCommands, TierChoiceHonoursTheChosenLanguageModel) {
  Settings settings;
  settings.llm.model_id = "llm-qwen3-1-7b";
  app->manage<SettingsState>(std::make_shared<SettingsState>(settings));
  auto answer = call("select_model_tier");
  ASSERT_TRUE(answer.ok) << answer.body;
  Json choice = body(answer);
  // The computer running the test may have too little memory or disk for a tier, so a refusal is
  // accepted as well.
  if (choice["result"] == "tier") {
    EXPECT_EQ(choice["llm_model_id"], "llm-qwen3-1-7b");
    EXPECT_EQ(choice["llm_tag"], "qwen3:1.7b");
    // Model size plus 1 GiB: 1,359,292,957 + 1,073,741,824 = 2,433,034,781 bytes.
    EXPECT_EQ(choice["memory_needed_bytes"], 1359292957ULL + 1073741824ULL);
  } else {
    EXPECT_EQ(choice["result"], "unsupported");
    EXPECT_TRUE(choice["reason"].is_string());
  }
}

TEST_F(ModelCommands, LlmOptionsAreSortedBySize) {
  auto answer = call("llm_options_list");
  ASSERT_TRUE(answer.ok) << answer.body;
  Json options = body(answer);
  ASSERT_EQ(options.size(), 7U);
  for (size_t i = 1; i < options.size(); ++i) {
    EXPECT_LE(options[i - 1]["size_bytes"].get<uint64_t>(), options[i]["size_bytes"].get<uint64_t>());
  }
  int recommended = 0;
  for (const auto& option : options) recommended += option["recommended"].get<bool>() ? 1 : 0;
  // Zero is accepted too, because the result depends on the computer running the test.
  EXPECT_LE(recommended, 1);
}

}  // namespace
}  // namespace tuvo::models
