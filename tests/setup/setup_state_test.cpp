#include "setup/setup_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fifo.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tuvo::setup {
namespace {

using test::read_text;

class SetupStateFile : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "data" / "setup.json"; }
  test::TempDir dir_;
};

TEST_F(SetupStateFile, ValuesRoundTripUnchanged) {
  const std::vector<Json> values = {
      Json::parse(R"({"version":1,"consent":{"given":true},"steps":{"models":"done"},"repair":null})"),
      nullptr,
      42,
      Json::parse(R"([1,"two",{"three":3}])"),
      Json::parse(std::string(100, '[') + std::string(100, ']')),
  };
  for (const auto& value : values) {
    ASSERT_TRUE(write_setup_state(path(), value)) << value.dump();
    EXPECT_EQ(read_setup_state(path()), value);
  }
}

TEST_F(SetupStateFile, FirstSaveCreatesThePrivateFolderAndWritesPrettyText) {
  ASSERT_TRUE(write_setup_state(path(), Json::parse(R"({"a":[1]})")));
  EXPECT_EQ(read_text(path()), "{\n  \"a\": [\n    1\n  ]\n}");
  struct stat info {};
  ASSERT_EQ(::stat(path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "setup.json.tmp"));
}

// A string whose pretty text is exactly `bytes` long: the two quotes come on top.
Json text_of_size(size_t bytes) {
  return std::string(bytes - 2, 'x');
}

TEST_F(SetupStateFile, SizeLimitIsInclusiveAndARefusalKeepsTheOldFile) {
  ASSERT_TRUE(write_setup_state(path(), text_of_size(kMaxSetupStateBytes)));
  EXPECT_EQ(std::filesystem::file_size(path()), kMaxSetupStateBytes);
  ASSERT_TRUE(write_setup_state(path(), "old"));
  auto refused = write_setup_state(path(), text_of_size(kMaxSetupStateBytes + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "setup state is unexpectedly large");
  EXPECT_EQ(read_setup_state(path()), "old");
}

TEST_F(SetupStateFile, MissingDamagedOrUnreadableFilesReadAsNull) {
  EXPECT_EQ(read_setup_state(path()), nullptr);
  std::filesystem::create_directories(path().parent_path());
  std::ofstream(path()) << "{";
  EXPECT_EQ(read_setup_state(path()), nullptr);
  // Nested past the reader's depth limit: copying such a value would overflow the stack.
  std::ofstream(path()) << std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(read_setup_state(path()), nullptr);
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());  // a folder where the file should be
  EXPECT_EQ(read_setup_state(path()), nullptr);
  std::filesystem::remove(path());
  test::Fifo fifo(path());
  Json read = "not read";
  ASSERT_TRUE(fifo.returns_within([&] { read = read_setup_state(path()); }));
  EXPECT_EQ(read, nullptr);
}

TEST_F(SetupStateFile, UnserialisableValueFailsAndWritesNothing) {
  auto refused = write_setup_state(path(), std::string("\xff\xfe"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("invalid UTF-8"), std::string::npos) << refused.error();
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(SetupStateFile, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(write_setup_state(path(), "kept"));
  // A folder where the temporary file goes cannot be opened for writing.
  std::filesystem::create_directories(dir_.path() / "data" / "setup.json.tmp" / "inside");
  auto refused = write_setup_state(path(), "new");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot write setup state: ")) << refused.error();
  EXPECT_EQ(read_setup_state(path()), "kept");
}

TEST(SetupMock, OnlyExactlyOneSwitchesItOn) {
  const std::vector<std::pair<const char*, bool>> cases = {{"1", true},   {"true", false}, {"yes", false},
                                                           {"01", false}, {" 1", false},   {"", false}};
  for (const auto& [value, expected] : cases) {
    ::setenv("TUVO_MOCK_SETUP", value, 1);
    EXPECT_EQ(setup_mock_enabled(), expected) << value;
  }
  ::unsetenv("TUVO_MOCK_SETUP");
  EXPECT_FALSE(setup_mock_enabled());
}

}  // namespace
}  // namespace tuvo::setup
