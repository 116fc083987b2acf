/*
 * Drives the setup commands by name through an app fixture and checks the answer bodies, the file
 * left in the data folder and the log lines. Answers arrive as JSON text, so an error message is
 * parsed before it is compared. The fixture's log sink must be in place before the app starts, and
 * it gathers lines that the tests read back through a locked copy.
 */
#include "setup/setup_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "models/app_fixture.h"
#include "shell/log.h"

namespace tuvo::setup {
namespace {

class SetupCommands : public test::AppFixture {
 protected:
  void SetUp() override {
    sink_ = log::add_sink([this](log::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      // Other parts of the app log too; keeping one target lets the tests compare the whole list.
      if (target == "app_lib::setup") lines_.emplace_back(message);
    });
    start({{"get_setup_state", {get_setup_state}},
           {"save_setup_state", {save_setup_state}},
           {"setup_mock_enabled", {setup_mock_enabled_command}}});
  }
  void TearDown() override { log::remove_sink(sink_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  int sink_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(SetupCommands, NothingStoredReadsAsNullAndSaysSo) {
  auto answer = call("get_setup_state");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, "null");
  EXPECT_EQ(lines(), std::vector<std::string>{"first-run setup state: none yet"});
}

TEST_F(SetupCommands, SavedStateComesBackAndCreatesTheDataFolder) {
  Json state = Json::parse(R"({"version":1,"consent":true,"steps":{"hotkey":"done"},"repair":false})");
  auto saved = call("save_setup_state", {{"state", state}});
  ASSERT_TRUE(saved.ok) << saved.body;
  EXPECT_EQ(saved.body, "null");
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "setup.json"));
  auto answer = call("get_setup_state");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(Json::parse(answer.body), state);
  // Exactly one line, from the read: the save adds none under this target.
  EXPECT_EQ(lines(), std::vector<std::string>{"first-run setup state: found"});
}

TEST_F(SetupCommands, SaveWithoutStateIsAnArgumentError) {
  auto answer = call("save_setup_state");
  EXPECT_FALSE(answer.ok);
  // The message names both the argument and the command, and the body is a JSON string, hence the
  // parse.
  EXPECT_EQ(Json::parse(answer.body), "invalid args `state` for command `save_setup_state`: missing field `state`");
}

TEST_F(SetupCommands, OversizedStateIsRefusedAndTheOldOneKept) {
  ASSERT_TRUE(call("save_setup_state", {{"state", "old"}}).ok);
  // The size that counts is that of the JSON text: 65536 letters plus two quotes make 65538 bytes.
  auto answer = call("save_setup_state", {{"state", std::string(65536, 'x')}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(Json::parse(answer.body), "setup state is unexpectedly large");
  EXPECT_EQ(Json::parse(call("get_setup_state").body), "old");
}

TEST_F(SetupCommands, FailedRenameIsReportedAndKeepsTheOldFile) {
  ASSERT_TRUE(call("save_setup_state", {{"state", 1}}).ok);
  // A non-empty folder where the file goes cannot be replaced by a rename.
  std::filesystem::remove(data_dir() / "setup.json");
  // The inner folder keeps `setup.json` non-empty, so the write gets as far as the rename and
  // fails there.
  std::filesystem::create_directories(data_dir() / "setup.json" / "inside");
  auto answer = call("save_setup_state", {{"state", 2}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(Json::parse(answer.body).get<std::string>().starts_with("cannot save setup state: ")) << answer.body;
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "setup.json" / "inside"));
  // A failed rename must also clean up the temporary file it was going to move.
  for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(SetupCommands, WithoutADataFolderBothFail) {
  // Both variables have to go, since either could supply a data folder; the guards put them back
  // when the test ends.
  test::ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  test::ScopedEnv no_home("HOME", nullptr);
  for (auto [command, args] : std::vector<std::pair<std::string, Json>>{{"get_setup_state", Json::object()},
                                                                        {"save_setup_state", {{"state", 1}}}}) {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(Json::parse(answer.body), "no app data directory: HOME is not set") << command;
  }
}

TEST_F(SetupCommands, MockSwitch) {
  test::ScopedEnv mock("TUVO_MOCK_SETUP", "1");
  EXPECT_EQ(call("setup_mock_enabled").body, "true");
  // Only the exact text "1" turns the switch on, and the variable is read again at each call.
  mock.set("true");
  EXPECT_EQ(call("setup_mock_enabled").body, "false");
  mock.set(nullptr);
  EXPECT_EQ(call("setup_mock_enabled").body, "false");
}

}  // namespace
}  // namespace tuvo::setup
