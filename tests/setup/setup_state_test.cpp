/*
 * Exercises the reader and writer of the setup state directly on files in a temporary folder.
 * Reading never reports an error here: whatever cannot be used comes back as null. Writing returns
 * a status, and the tests check that a failed write leaves the earlier content and no stray files.
 * Modes, links, pipes and a full disk are set up for real on the file system, so these tests need
 * a POSIX system.
 */
#include "setup/setup_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/faulty_folder.h"
#include "support/fifo.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tuvo::setup {
namespace {

using test::read_text;

// Comparing the full set of names catches leftover files that a check for one known name would
// miss.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class SetupStateFile : public ::testing::Test {
 protected:
  // The "data" folder does not exist at the start, so the first write has to create it; tests that
  // plant something create it themselves.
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
    // A stored null reads the same as a missing file, so for that value only the write's success
    // tells them apart. The last value, 100 nested arrays, shows that moderate nesting still
    // passes the reader's depth limit.
    EXPECT_EQ(read_setup_state(path()), value);
  }
}

TEST_F(SetupStateFile, FirstSaveCreatesThePrivateFolderAndWritesPrettyText) {
  ASSERT_TRUE(write_setup_state(path(), Json::parse(R"({"a":[1]})")));
  EXPECT_EQ(read_text(path()), "{\n  \"a\": [\n    1\n  ]\n}");
  struct stat info {};
  ASSERT_EQ(::stat(path().parent_path().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: 0700 lets only the owner enter
  // the folder, 0600 lets only the owner read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0700);
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "setup.json.tmp"));
}

// A string whose pretty text is exactly `bytes` long: the two quotes come on top.
Json text_of_size(size_t bytes) {
  // For 10 bytes this gives 8 letters and two quotes. `bytes` must be at least 2, because the
  // unsigned subtraction would wrap.
  return std::string(bytes - 2, 'x');
}

TEST_F(SetupStateFile, SizeLimitIsInclusiveAndARefusalKeepsTheOldFile) {
  ASSERT_TRUE(write_setup_state(path(), text_of_size(kMaxSetupStateBytes)));
  EXPECT_EQ(std::filesystem::file_size(path()), kMaxSetupStateBytes);
  // A small value replaces the one at the limit, so the last read can tell the kept file from the
  // refused one.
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
  // A lone brace is incomplete JSON; the reader answers null instead of passing a parse error on.
  EXPECT_EQ(read_setup_state(path()), nullptr);
  // Nested past the reader's depth limit: copying such a value would overflow the stack.
  std::ofstream(path()) << std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(read_setup_state(path()), nullptr);
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());  // a folder where the file should be
  EXPECT_EQ(read_setup_state(path()), nullptr);
  std::filesystem::remove(path());
  // Opening a pipe for reading normally blocks until a writer appears, so a reader that opened it
  // plainly would hang.
  test::Fifo fifo(path());
  Json read = "not read";
  // The read runs under a time limit, and `read` starts as a string so that a null proves the call
  // really assigned it.
  ASSERT_TRUE(fifo.returns_within([&] { read = read_setup_state(path()); }));
  EXPECT_EQ(read, nullptr);
}

TEST_F(SetupStateFile, UnserialisableValueFailsAndWritesNothing) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8. The Json value can hold them, but turning
  // it into text fails, which happens before any file is made.
  auto refused = write_setup_state(path(), std::string("\xff\xfe"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("invalid UTF-8"), std::string::npos) << refused.error();
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(SetupStateFile, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(write_setup_state(path(), "kept"));
  {
    // No more than 16 bytes fit in any file: the temporary file cannot be written.
    test::FaultyFolder full;
    full.fill_disk();
    auto refused = write_setup_state(path(), "a new value longer than the limit");
    // The limit is lifted before the checks, since a failing ASSERT leaves the test at once.
    full.restore_all();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("cannot write setup state: ")) << refused.error();
  }
  EXPECT_EQ(read_setup_state(path()), "kept");
  // The partly written temporary file must be gone as well.
  EXPECT_EQ(names_in(path().parent_path()), std::set<std::string>{"setup.json"});
}

TEST_F(SetupStateFile, AFolderInPlaceOfTheFileFailsAndLeavesNoTemporaryFile) {
  // A non-empty folder cannot be replaced by a rename, so this fails at the last step, with
  // "cannot save" rather than "cannot write".
  std::filesystem::create_directories(path() / "inside");
  auto refused = write_setup_state(path(), "new");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot save setup state: ")) << refused.error();
  EXPECT_TRUE(std::filesystem::is_directory(path() / "inside"));
  EXPECT_EQ(names_in(path().parent_path()), std::set<std::string>{"setup.json"});
}

TEST_F(SetupStateFile, NothingPlantedBesideTheFileIsFollowedOrOverwritten) {
  struct Case {
    const char* label;
    const char* name;  // planted beside the state file
    bool link;         // a link to the victim file; otherwise a folder
  };
  const Case cases[] = {
      {"link at the temporary name", "setup.json.tmp", true},
      {"folder at the temporary name", "setup.json.tmp", false},
      {"link in place of the file", "setup.json", true},
  };
  const auto folder = path().parent_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty tree, so nothing planted for the previous one can affect it.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(folder);
    const auto victim = dir_.path() / "victim";
    std::ofstream(victim) << "precious";
    if (c.link) {
      std::filesystem::create_symlink(victim, folder / c.name);
    } else {
      // The inner folder makes the planted one non-empty, so a plain single removal would not
      // clear it.
      std::filesystem::create_directories(folder / c.name / "inside");
    }
    ASSERT_TRUE(write_setup_state(path(), "new"));
    // Had the writer opened the planted link, the new text would have landed in the victim file.
    EXPECT_EQ(read_text(victim), "precious");
    // symlink_status looks at the entry itself. A plain status call would follow a link to the
    // victim and report a regular file too.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path())));
    EXPECT_EQ(read_setup_state(path()), "new");
  }
}

TEST_F(SetupStateFile, AnUnreadableFileIsKeptAsideOnceThenReplaced) {
  const auto folder = path().parent_path();
  // Well-formed JSON that is only too big: four times the limit plus two quotes.
  const std::string oversized = "\"" + std::string(4 * kMaxSetupStateBytes, 'x') + "\"";
  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated", "{\n  \"version\": 1,\n  \"steps\": {"},
      {"empty", ""},
      {"not UTF-8", "\"\xff\xfe\""},
      {"oversized", oversized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(path(), std::ios::binary) << c.bytes;
    // Confirms that the planted bytes count as unreadable before the first save meets them.
    ASSERT_EQ(read_setup_state(path()), nullptr);

    ASSERT_TRUE(write_setup_state(path(), {{"version", 1}}));
    EXPECT_EQ(read_setup_state(path()), Json({{"version", 1}}));
    // By the second save the file is readable again, so no further copy may appear.
    ASSERT_TRUE(write_setup_state(path(), {{"version", 2}}));
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // The rest of the name after this prefix is not fixed by the test, so the copy is found by
      // listing the folder.
      if (entry.path().filename().string().starts_with("setup.json.unreadable-")) copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1U) << "kept once, not at every save";
    // The copy holds the original bytes unchanged, even for the empty and the oversized file.
    EXPECT_EQ(read_text(copies[0]), c.bytes);
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"setup.json", copies[0].filename().string()}));
  }
}

TEST(SetupMock, OnlyExactlyOneSwitchesItOn) {
  const std::vector<std::pair<const char*, bool>> cases = {{"1", true},   {"true", false}, {"yes", false},
                                                           {"01", false}, {" 1", false},   {"", false}};
  for (const auto& [value, expected] : cases) {
    ::setenv("TUVO_MOCK_SETUP", value, 1);
    // Near misses such as "01" and " 1" stay off, so the value is compared as text, neither
    // trimmed nor read as a number.
    EXPECT_EQ(setup_mock_enabled(), expected) << value;
  }
  ::unsetenv("TUVO_MOCK_SETUP");
  EXPECT_FALSE(setup_mock_enabled());
}

}  // namespace
}  // namespace tuvo::setup
