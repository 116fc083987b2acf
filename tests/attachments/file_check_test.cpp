/*
 * Runs check_attachment_file against real entries in a temporary folder: regular files, links, a
 * folder, a pipe and a device. The fixture creates the files and flattens each result into a pair
 * of strings, so a test can compare kind and message in one step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "attachments/reader.h"
#include "support/temp_dir.h"

namespace tuvo::attachments {
namespace {

namespace fs = std::filesystem;

class FileCheck : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path path = dir.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test uses the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::pair<std::string, std::string> failure(const fs::path& path) {
    auto got = check_attachment_file(path);
    // A success becomes "ok" plus the name, so a file accepted by mistake shows up as a readable
    // mismatch.
    if (got.ok()) return {"ok", got->name};
    return {std::string(kind_name(got.error().kind)), got.error().message};
  }
  test::TempDir dir;
};

TEST_F(FileCheck, Paths) {
  fs::create_directory(dir.path() / "folder");
  ::mkfifo((dir.path() / "pipe.txt").c_str(), 0600);
  // The target is never created, so the link exists while what it points to does not. That case
  // has its own message, apart from a plain missing path.
  fs::create_symlink(dir.path() / "gone.txt", dir.path() / "dangling");
  EXPECT_EQ(failure(dir.path() / "missing.txt"),
            std::make_pair(std::string("unreadable"), std::string("This file could not be found.")));
  EXPECT_EQ(failure(dir.path() / "dangling"),
            std::make_pair(std::string("unreadable"), std::string("This link points to nothing.")));
  EXPECT_EQ(
      failure(dir.path() / "folder"),
      std::make_pair(std::string("folder"), std::string("Folders cannot be attached. Drop the files themselves.")));
  // Opening a pipe for reading normally blocks until a writer appears, so its type has to be found
  // without such an open.
  EXPECT_EQ(failure(dir.path() / "pipe.txt"),
            std::make_pair(std::string("unsupported"), std::string("This is not a regular file.")));
  EXPECT_EQ(failure("/dev/null"),
            std::make_pair(std::string("unsupported"), std::string("This is not a regular file.")));
}

TEST_F(FileCheck, ALinkKeepsItsOwnName) {
  file("notes.txt", "linked text");
  fs::create_symlink(dir.path() / "notes.txt", dir.path() / "notes");
  auto got = check_attachment_file(dir.path() / "notes");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->name, "notes");
  // The label follows the link's name as well: notes has no extension, so it is "text" and not the
  // "txt" of its target.
  EXPECT_EQ(got->type_label, "text");
  EXPECT_EQ(got->text, "linked text");
}

TEST_F(FileCheck, SizeIsCheckedBeforeReading) {
  auto exact = file("exact.txt", std::string(kMaxFileBytes, 'a'));
  EXPECT_TRUE(check_attachment_file(exact).ok());
  // The limit is inclusive, so one extra byte is enough to fail, and the message rounds that size
  // to 5.0 MB.
  auto over = file("over.txt", std::string(kMaxFileBytes + 1, 'a'));
  EXPECT_EQ(failure(over),
            std::make_pair(std::string("too-large"), std::string("This file is 5.0 MB; the limit is 5 MB per file.")));
}

TEST_F(FileCheck, NamesThatAreNotTextBecomeAttachment) {
  auto odd = file("\xff\xfe.txt", "content");
  auto got = check_attachment_file(odd);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->name, "attachment");
}

}  // namespace
}  // namespace tuvo::attachments
