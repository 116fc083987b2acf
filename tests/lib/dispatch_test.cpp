/*
 * Checks the command table and the dispatcher that the fake backend calls when a window invokes a
 * command by name. The table must hold unique names ordered by length. The dispatcher must answer
 * known commands with a JSON body and unknown ones with a "not found" error. The fixture builds a
 * fresh fake app for each test that uses it.
 */
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/command_table.h"
#include "shell/fake/fake_backend.h"
#include "support/fake_app.h"

namespace tuvo {
namespace {

using shell::fake::FakeBackend;

struct DispatchFixture : ::testing::Test {
  void SetUp() override {
    auto built = test::build_fake_app([](auto& b) { b.invoke_handler(commands::dispatch_command); }, {"mascot"});
    ASSERT_TRUE(built.ok()) << built.error();
    fake = built->fake;
    app = std::move(built->app);
  }
  // Not owned here; the app is kept alongside it for the whole test.
  FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
};

TEST(CommandTable, HoldsEveryNameOnceInLengthOrder) {
  auto table = commands::command_table();
  // Adding or removing a command means changing this count, and a name outside 8 to 25 characters
  // means changing the bounds below. "quit_app" has 8 and "hotkey_request_permission" has 25.
  ASSERT_EQ(table.size(), 56U);
  std::set<std::string_view> names;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
    EXPECT_GE(table[i].name.size(), 8U);
    EXPECT_LE(table[i].name.size(), 25U);
    if (i > 0) {
      // Equal lengths may stand side by side; only a shorter name after a longer one breaks the
      // order.
      EXPECT_LE(table[i - 1].name.size(), table[i].name.size()) << table[i].name;
    }
  }
}

TEST_F(DispatchFixture, UnknownNamesAreAnsweredAsNotFound) {
  // Near misses of a real name by case, trailing space or a missing letter, then names below the
  // shortest length, and one of 27 characters above the longest.
  for (std::string name : {"QUIT_APP", "quit_app ", "quit_ap", "", "x", "get_notice_and_more_than_25"}) {
    auto answer = fake->invoke("mascot", name);
    EXPECT_FALSE(answer.ok) << name;
    // The error text is itself a JSON string, so the expected body includes the quotes.
    EXPECT_EQ(answer.body, Json("Command " + name + " not found").dump());
  }
}

TEST_F(DispatchFixture, ThePermissionCommandsAnswer) {
  for (std::string name : {"hotkey_permission_status", "hotkey_request_permission"}) {
    auto answer = fake->invoke("mascot", name);
    ASSERT_TRUE(answer.ok) << name << ": " << answer.body;
    auto permissions = Json::parse(answer.body);
    EXPECT_TRUE(permissions["accessibility"].is_boolean()) << name;
    // Both fields must report the same value, whichever it is on the machine running the test.
    EXPECT_EQ(permissions["input_monitoring"], permissions["accessibility"]) << name;
  }
  for (std::string name : {"mic_permission_status", "mic_request_permission"}) {
    auto answer = fake->invoke("mascot", name);
    EXPECT_TRUE(answer.ok) << name;
    EXPECT_EQ(answer.body, R"("unknown")") << name;
  }
  auto opened = fake->invoke("mascot", "open_permission_settings");
  EXPECT_FALSE(opened.ok);
  // The command is known but fails, so its error must differ from the one for an unknown name.
  EXPECT_EQ(opened.body.find("not found"), std::string::npos) << opened.body;
}

TEST_F(DispatchFixture, QuitAppAnswersNullAndAsksForExitCodeZero) {
  auto answer = fake->invoke("mascot", "quit_app");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, "null");
  // The answer is checked first; the exit code is read only after pumping the fake.
  fake->pump();
  EXPECT_EQ(fake->quit_code(), 0);
}

}  // namespace
}  // namespace tuvo
