#include "shell/plugins/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/desktop_entry.h"
#include "platform/scratch_dir.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "support/files.h"

namespace tuvo::shell {
namespace {

namespace fs = std::filesystem;
using tuvo::testing::ScratchDir;

using test::read_text;

struct AutostartFixture : ::testing::Test {
  void SetUp() override {
    auto backend = std::make_unique<fake::FakeBackend>();
    fake = backend.get();
    AppConfig config;
    config.identifier = "com.quessasoftware.tuvo";
    config.product_name = "Tuvo";
    config.capabilities["chat"] = {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
                                   "plugin:autostart|toggle"};
    AppBuilder builder(config, std::move(backend));
    builder.plugin(std::make_unique<AutostartPlugin>(std::vector<std::string>{}, dir / "autostart"));
    auto built = builder.build();
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
    ASSERT_TRUE(app->create_window({.label = "chat"}));
  }
  ScratchDir dir;
  fake::FakeBackend* fake = nullptr;
  std::unique_ptr<App> app;
};

TEST_F(AutostartFixture, PageEnablesChecksAndDisables) {
  auto entry = dir / "autostart" / "com.quessasoftware.tuvo.desktop";
  auto answer = fake->invoke("chat", "plugin:autostart|is_enabled");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, "false");

  answer = fake->invoke("chat", "plugin:autostart|enable");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, "null");
  const std::string text = read_text(entry);
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_NE(text.find("\nExec=" + *platform::quote_exec_argument(exe) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Tuvo\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fake->invoke("chat", "plugin:autostart|is_enabled").body, "true");

  EXPECT_TRUE(fake->invoke("chat", "plugin:autostart|enable").ok);  // again: replaced, still one file
  EXPECT_EQ(fake->invoke("chat", "plugin:autostart|disable").body, "null");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(fake->invoke("chat", "plugin:autostart|is_enabled").body, "false");
  EXPECT_TRUE(fake->invoke("chat", "plugin:autostart|disable").ok);  // nothing to remove is fine
}

TEST_F(AutostartFixture, UnknownCommandIsNotFound) {
  auto answer = fake->invoke("chat", "plugin:autostart|toggle");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, Json("Command plugin:autostart|toggle not found").dump());
}

TEST_F(AutostartFixture, UnwritableFolderFailsWithAMessage) {
  std::ofstream(dir / "autostart") << "a file where the folder should be";
  auto answer = fake->invoke("chat", "plugin:autostart|enable");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.body.find("autostart"), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace tuvo::shell
