#include "shell/plugins/log_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "platform/scratch_dir.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "support/files.h"

namespace tuvo::shell {
namespace {

namespace fs = std::filesystem;
using tuvo::testing::ScratchDir;

using test::read_text;

std::unique_ptr<App> build_with(std::unique_ptr<LogPlugin> plugin) {
  AppBuilder builder(AppConfig{}, std::make_unique<fake::FakeBackend>());
  builder.plugin(std::move(plugin));
  auto app = builder.build();
  EXPECT_TRUE(app) << app.error();
  return app ? std::move(*app) : nullptr;
}

TEST(LogLine, HasTimeLevelTargetAndMessage) {
  auto line = format_log_line(std::chrono::system_clock::now(), log::Level::Warn, "app_lib::hotkey", "chord lost");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[WARN\]\[app_lib::hotkey\] chord lost\n)")))
      << line;
}

TEST(LogPlugin, WritesLinesAtOrAboveTheLevelToAPrivateFile) {
  ScratchDir dir;
  auto logs = dir / "logs";
  auto app = build_with(
      std::make_unique<LogPlugin>(log::Level::Info, std::vector{LogTarget::log_file("summon-listener", logs)}));
  ASSERT_TRUE(app);
  log::info("app_lib::listener", "listening for {}", "CommandOrControl+Shift+Y");
  log::debug("app_lib::listener", "not written");
  auto path = logs / "summon-listener.log";
  auto text = read_text(path);
  EXPECT_NE(text.find("[INFO][app_lib::listener] listening for CommandOrControl+Shift+Y\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LogPlugin, RotatesBeforePassingTheLimitAndKeepsOnePreviousFile) {
  ScratchDir dir;
  auto app = build_with(
      std::make_unique<LogPlugin>(log::Level::Info, std::vector{LogTarget::log_file("listener", dir.path())}, 1000));
  ASSERT_TRUE(app);
  for (int i = 0; i < 100; ++i) log::info("t", "line {:03} {}", i, std::string(40, 'x'));
  auto current = dir / "listener.log";
  auto previous = dir / "listener.log.1";
  EXPECT_LE(fs::file_size(current), 1000u);
  EXPECT_LE(fs::file_size(previous), 1000u);
  EXPECT_GT(fs::file_size(previous), 900u);
  EXPECT_NE(read_text(current).find("line 099"), std::string::npos);
  EXPECT_EQ(read_text(current).find("line 000"), std::string::npos);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);
}

TEST(LogPlugin, AppendsToAnExistingFileAndCountsItsSize) {
  ScratchDir dir;
  std::ofstream(dir / "x.log") << std::string(950, 'o') << "\n";
  auto app = build_with(
      std::make_unique<LogPlugin>(log::Level::Info, std::vector{LogTarget::log_file("x", dir.path())}, 1000));
  ASSERT_TRUE(app);
  log::info("t", "{}", std::string(80, 'n'));
  EXPECT_TRUE(fs::exists(dir / "x.log.1"));
  EXPECT_EQ(read_text(dir / "x.log").find('o'), std::string::npos);
}

TEST(LogPlugin, UnopenableFileDoesNotStopTheApp) {
  ScratchDir dir;
  std::ofstream(dir / "blocker") << "a file where a folder should be";
  auto app = build_with(
      std::make_unique<LogPlugin>(log::Level::Info, std::vector{LogTarget::log_file("x", dir / "blocker" / "logs")}));
  ASSERT_TRUE(app);
  log::info("t", "still fine");
}

}  // namespace
}  // namespace tuvo::shell
