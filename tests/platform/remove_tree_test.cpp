/*
 * Builds small trees in a scratch folder, removes them with remove_tree and looks at what is left.
 * The result has three outcomes: true when something was removed, false when nothing was there,
 * and an error when the path is refused or part of the tree could not go. Much of the care is for
 * entries that are not plain files or folders, since following a link would delete data outside
 * the tree.
 */
#include "platform/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "platform/scratch_dir.h"

namespace tuvo::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Creates the parent folders first, because ofstream does not and would fail without throwing.
void write_file(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RemoveTree, RemovesTheWholeTreeAndSaysWhenNothingWasThere) {
  ScratchDir dir;
  const auto ours = dir / "ours";
  write_file(ours / "settings.json");
  write_file(ours / "models" / "tiny" / ".complete", "");
  fs::create_directories(ours / "empty" / "deeper");
  auto removed = remove_tree(ours);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(ours));
  removed = remove_tree(ours);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed) << "nothing there";
  // A missing parent counts as nothing there too, not as an error.
  removed = remove_tree(dir / "missing-parent" / "ours");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
}

TEST(RemoveTree, LinksAreRemovedNeverFollowed) {
  ScratchDir dir;
  const auto outside = dir / "outside";
  write_file(outside / "precious.txt", "keep me");
  write_file(outside / "sub" / "also.txt", "keep me too");
  const auto ours = dir / "ours";
  fs::create_directories(ours / "inner");
  fs::create_directory_symlink(outside, ours / "to-folder");
  fs::create_symlink(outside / "precious.txt", ours / "inner" / "to-file");
  // A link to nothing must go as well; a check that follows links would take it for absent and
  // leave the folder non-empty.
  fs::create_symlink(dir / "nowhere", ours / "dangling");

  auto removed = remove_tree(ours);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(ours)));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(outside / "sub" / "also.txt"));
}

TEST(RemoveTree, AFolderThatIsALinkLosesOnlyTheLink) {
  ScratchDir dir;
  write_file(dir / "elsewhere" / "data.bin");
  fs::create_directory_symlink(dir / "elsewhere", dir / "ours");
  auto removed = remove_tree(dir / "ours");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  // symlink_status looks at the link itself. A plain exists() would follow it and answer for the
  // target folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ours")));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "data.bin"));
}

TEST(RemoveTree, FifosAndSocketsGoWithoutBlocking) {
  ScratchDir dir;
  const auto ours = dir / "ours";
  fs::create_directories(ours);
  // Opening a FIFO can wait for its other end, so entries like this have to be unlinked without
  // being opened.
  ASSERT_EQ(::mkfifo((ours / "fifo").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (ours / "sock").string();
  // Strictly less, which leaves room for the closing zero that the cleared address already holds.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // bind creates the socket's entry in the folder, and closing the descriptor does not remove it,
  // so remove_tree still finds it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  auto removed = remove_tree(ours);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(ours));
}

TEST(RemoveTree, RefusesPathsThatNameNoFolderEntry) {
  EXPECT_FALSE(remove_tree("relative/ours"));
  EXPECT_FALSE(remove_tree(""));
  EXPECT_FALSE(remove_tree("/"));
  // This one is absolute and not "/" as text, but its last part is "..", which leads back to the
  // root instead of naming an entry in /tmp.
  EXPECT_FALSE(remove_tree("/tmp/.."));
}

TEST(RemoveTree, ATooDeepTreeFailsButTheRestGoes) {
  ScratchDir dir;
  const auto ours = dir / "ours";
  fs::path deep = ours / "deep";
  // Gives 141 levels below the removed folder, counting "deep" itself.
  for (int i = 0; i < 140; ++i) deep /= "d";
  fs::create_directories(deep);
  write_file(ours / "shallow.txt");
  auto removed = remove_tree(ours);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().find("folders nested too deeply"), std::string::npos) << removed.error();
  // The error does not end the work: what lies beside the deep branch is removed all the same.
  EXPECT_FALSE(fs::exists(ours / "shallow.txt"));
}

}  // namespace
}  // namespace tuvo::platform
