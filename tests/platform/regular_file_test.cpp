/*
 * Checks that reading and opening by path accept regular files and turn down anything else with a
 * kind and a message, without hanging on a FIFO. Calls that might block run inside the fifo
 * helper's returns_within, which gives back whether they ended in time, and their result is
 * carried out through an optional. The last test covers keep_aside, which stores the bytes of a
 * bad file next to it under a tagged name.
 */
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/aside_copy.h"
#include "platform/scratch_dir.h"
#include "support/fifo.h"
#include "support/files.h"

namespace tuvo::platform {
namespace {

namespace fs = std::filesystem;
using Kind = FileError::Kind;
using tuvo::testing::ScratchDir;

// A plain open of a FIFO for reading waits for a writer, and none exists here, so each read is
// timed as well as checked. The same link is tried both ways: refused as a link, or followed to
// the text behind it.
TEST(ReadSmallFile, EveryKindOfPathAnswersAtOnce) {
  ScratchDir dir;
  std::ofstream(dir / "text") << "twelve bytes";
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "text", dir / "link");
  test::Fifo fifo(dir / "fifo");
  struct Case {
    fs::path path;
    Links links;
    std::optional<Kind> kind;  // nothing: read
    std::string message;
  };
  const Case cases[] = {
      {dir / "text", Links::Refuse, std::nullopt, ""},
      {dir / "missing", Links::Refuse, Kind::Missing, "No such file or directory"},
      {fifo.path(), Links::Refuse, Kind::NotRegular, "a FIFO, not a regular file"},
      {fifo.path(), Links::Follow, Kind::NotRegular, "a FIFO, not a regular file"},
      {dir / "folder", Links::Follow, Kind::NotRegular, "a folder, not a regular file"},
      {"/dev/null", Links::Follow, Kind::NotRegular, "a device, not a regular file"},
      {dir / "link", Links::Refuse, Kind::NotRegular, "a link, not a regular file"},
      {dir / "link", Links::Follow, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + (c.links == Links::Follow ? " (following links)" : ""));
    // Empty until the lambda assigns it, so the result has to be unwrapped twice: once for the
    // optional, once for the Result.
    std::optional<Result<std::string, FileError>> read;
    ASSERT_TRUE(fifo.returns_within([&] { read = read_small_file(c.path, 64, c.links); }));
    if (!c.kind) {
      ASSERT_TRUE(*read) << read->error().message;
      EXPECT_EQ(read->value(), "twelve bytes");
      continue;
    }
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error().kind, *c.kind);
    EXPECT_EQ(read->error().message, c.message);
  }
}

TEST(ReadSmallFile, TheLimitIsInclusive) {
  ScratchDir dir;
  std::ofstream(dir / "text") << "twelve bytes";
  EXPECT_TRUE(read_small_file(dir / "text", 12));
  // The file holds 12 bytes: a limit of 12 reads it, and 11 is refused as too large instead of
  // returning a shortened text.
  auto refused = read_small_file(dir / "text", 11);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::TooLarge);
}

TEST(OpenRegularFile, WritingNeverWaitsForAReaderAndCreatesWhatIsMissing) {
  ScratchDir dir;
  test::Fifo fifo(dir / "fifo");
  std::optional<Result<UniqueFd, FileError>> opened;
  // Opening a FIFO for writing alone normally waits until a reader comes, so a log path that names
  // one could stall the caller.
  ASSERT_TRUE(fifo.returns_within([&] { opened = open_regular_file(fifo.path(), O_WRONLY | O_APPEND); }));
  ASSERT_FALSE(*opened);
  EXPECT_EQ(opened->error().kind, Kind::NotRegular);

  auto created = open_regular_file(dir / "new.log", O_WRONLY | O_CREAT | O_APPEND, Links::Refuse, 0600);
  ASSERT_TRUE(created) << created.error().message;
  ASSERT_EQ(::write(created->get(), "line\n", 5), 5);
  EXPECT_EQ(test::read_text(dir / "new.log"), "line\n");
}

TEST(KeepAside, AFileThatStaysUnreadableIsKeptOnce) {
  ScratchDir dir;
  std::ofstream(dir / "settings.json") << "{broken";
  auto first = keep_aside(dir / "settings.json", "{broken", "corrupt");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->new_copy);
  EXPECT_TRUE(first->path.filename().string().starts_with("settings.json.corrupt-"));
  EXPECT_EQ(test::read_text(first->path), "{broken");

  // The same bytes with the same tag find the copy made before, so a file that is read and found
  // broken at each start does not pile up copies.
  auto again = keep_aside(dir / "settings.json", "{broken", "corrupt");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->new_copy);
  EXPECT_EQ(again->path, first->path);

  // Other bytes, or another kind of copy, are kept anew, within the same millisecond too.
  auto other = keep_aside(dir / "settings.json", "{broken again", "corrupt");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->new_copy);
  EXPECT_NE(other->path, first->path);
  auto unreadable = keep_aside(dir / "settings.json", "{broken", "unreadable");
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->new_copy);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file() ? 1 : 0;
  // The original, which keep_aside leaves in place, two "corrupt" copies and one "unreadable"
  // copy; the repeated call added none.
  EXPECT_EQ(files, 4U);
}

}  // namespace
}  // namespace tuvo::platform
