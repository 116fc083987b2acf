#include "platform/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/scratch_dir.h"

namespace tuvo::platform {
namespace {

// A stand-in xdg-open on PATH records what it was asked to open.
TEST(Opener, RunsXdgOpenWithTheTargetAsOneArgument) {
  testing::ScratchDir dir;
  auto record = dir / "opened.txt";
  auto script = dir / "xdg-open";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << ".tmp'\nmv '" << record.string()
        << ".tmp' '" << record.string() << "'\n";
  }
  ::chmod(script.c_str(), 0700);
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path != nullptr ? old_path : "";
  ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
  auto opened = open_with_default_app("/tmp/a file; rm -rf x");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();

  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(record);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "1|/tmp/a file; rm -rf x");
  EXPECT_FALSE(open_with_default_app(""));
}

}  // namespace
}  // namespace tuvo::platform
