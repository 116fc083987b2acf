// The keyboard-permission commands with the keyboard-access answer under the test's control.

#include <gtest/gtest.h>

#include "hotkey/permission_commands.h"
#include "hotkey/summon_fixture.h"

namespace tuvo::hotkey {
namespace {

// The three commands are routed on one app, and the tests flip core.trusted between calls. The
// answers can match only if a command reads the trust again on each call.
struct PermissionCommands : ::testing::Test {
  test::TempDir dir;
  test::CoreApp core{dir.path(), test::CoreAppOptions{
                                     .commands = test::routes_for({
                                         {"hotkey_permission_status", commands::Run::Quick, hotkey_permission_status},
                                         {"hotkey_request_permission", commands::Run::Task, hotkey_request_permission},
                                         {"open_permission_settings", commands::Run::Quick, open_permission_settings},
                                     })}};
};

TEST_F(PermissionCommands, StatusAndRequestAnswerTheKeyboardAccessAtOnce) {
  for (bool trusted : {true, false}) {
    core.trusted = trusted;
    const std::string expected = trusted ? R"({"accessibility":true,"input_monitoring":true})"
                                         : R"({"accessibility":false,"input_monitoring":false})";
    auto status = core.invoke("hotkey_permission_status");
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.body, expected);
    auto began = std::chrono::steady_clock::now();
    auto requested = core.invoke("hotkey_request_permission");
    EXPECT_TRUE(requested.ok);
    EXPECT_EQ(requested.body, expected);
    // The request is routed as a Task and could take its time, yet even with trust refused it must
    // answer within two seconds instead of polling for a grant.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << "nothing to wait for";
  }
}

// The command fails in both states and differs just in its reason. Error bodies are JSON strings,
// so the expected text goes through Json and dump to gain its quotes.
TEST_F(PermissionCommands, OpeningTheSettingsSaysWhatToCheck) {
  core.trusted = true;
  auto granted = core.invoke("open_permission_settings");
  EXPECT_FALSE(granted.ok);
  EXPECT_EQ(granted.body, Json("No permission is missing").dump());

  core.trusted = false;
  auto missing = core.invoke("open_permission_settings");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, Json(std::string(kNoSettingsToOpen)).dump());
  // The comparison above uses the constant itself and would accept any wording; this check pins
  // that the text names X11.
  EXPECT_NE(std::string(kNoSettingsToOpen).find("X11"), std::string::npos);
}

}  // namespace
}  // namespace tuvo::hotkey
