/*
 * Follows raw descriptors through UniqueFd's moves, reset, release and close, and asks the system
 * after each stage whether the number is still open.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tuvo::platform {
namespace {

// F_GETFD changes nothing and fails on a number that is not open.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesOnceWhateverHappensToIt) {
  int raw = open_null();
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): checks the moved-from state
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    // Two moves later the descriptor is still open: the emptied owners must not close it.
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  int a = open_null();
  int b = open_null();
  UniqueFd fd(a);
  // Taking a new descriptor closes the one held before.
  fd.reset(b);
  EXPECT_FALSE(is_open(a));
  EXPECT_TRUE(is_open(b));
  fd = UniqueFd();
  EXPECT_FALSE(is_open(b));
}

TEST(UniqueFd, ReleaseGivesTheDescriptorAway) {
  int raw = open_null();
  {
    UniqueFd fd(raw);
    EXPECT_EQ(fd.release(), raw);
    EXPECT_FALSE(fd.valid());
  }
  // After release the owner's destructor leaves the number alone, so the caller has to close it.
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(UniqueFd, CloseReportsTheOutcome) {
  UniqueFd fd(open_null());
  EXPECT_TRUE(fd.close());
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(fd.close()) << "nothing left to close";

  // A number that names nothing: close(2) fails and says why.
  int raw = open_null();
  ::close(raw);
  UniqueFd stale(raw);
  // Cleared so that the EBADF below can only come from this close.
  errno = 0;
  EXPECT_FALSE(stale.close());
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace tuvo::platform
