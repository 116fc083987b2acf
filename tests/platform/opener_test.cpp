#include "platform/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/scratch_dir.h"

namespace tuvo::platform {
namespace {

// xdg-open is found once per process, so one stand-in on PATH serves every case: it records
// what it was asked to open, ends with the status a "/status/N" target names, and keeps
// running for a ".slow" target as an opener that runs the application itself would.
TEST(Opener, RunsXdgOpenWithTheTargetAsOneArgumentAndWaitsOnlyForTheHandOver) {
  testing::ScratchDir dir;
  auto record = dir / "opened.txt";
  auto script = dir / "xdg-open";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\ncase \"$1\" in\n  *.slow) exec sleep 2;;\n  /status/*) exit \"${1##*/}\";;\nesac\n"
        << "printf '%s|%s' \"$#\" \"$1\" > '" << record.string() << ".tmp'\nmv '" << record.string() << ".tmp' '"
        << record.string() << "'\n";
  }
  ::chmod(script.c_str(), 0700);
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path != nullptr ? old_path : "";
  ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
  auto opened = open_with_default_app("/tmp/a file; rm -rf x");
  auto done = open_with_default_app_and_wait("/status/0", std::chrono::seconds(10));
  auto refused = open_with_default_app_and_wait("/status/4", std::chrono::seconds(10));
  const auto started = std::chrono::steady_clock::now();
  auto running = open_with_default_app_and_wait("/x/installer.slow", std::chrono::milliseconds(300));
  const auto waited = std::chrono::steady_clock::now() - started;
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();

  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(record);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "1|/tmp/a file; rm -rf x");
  EXPECT_FALSE(open_with_default_app(""));

  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, 0);
  EXPECT_EQ(refused.value_or(-1), 4);
  EXPECT_EQ(running.value_or(-1), 0);
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_FALSE(open_with_default_app_and_wait("", std::chrono::seconds(1)));
}

}  // namespace
}  // namespace tuvo::platform
