/*
 * Opens a real library at run time, binds its functions by name and checks how missing libraries
 * and missing functions are reported. One test also checks that opened libraries do not add their
 * names to the whole process, and the last that a loaded table is made a single time.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

namespace tuvo::platform {
namespace {

// A library the test process does not link: opening it keeps it out of the global scope.
constexpr const char* kLibrary = "libsndfile.so.1";

TEST(SharedLibrary, EntryPointsAreBoundAndTheFirstMissingOneIsNamed) {
  auto library = open_shared_library(kLibrary, "the sound file library");
  ASSERT_TRUE(library) << library.error();
  const char* (*version)() = nullptr;
  int (*absent)() = nullptr;
  int (*also_absent)() = nullptr;
  // The prefix is put before each name, so "version_string" looks up sf_version_string.
  EntryBinder bind(*library, "sf_", "the sound file library");
  bind("version_string", version);
  bind("no_such_entry", absent);
  bind("nor_this_one", also_absent);
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::strstr(version(), "libsndfile"), nullptr);
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(also_absent, nullptr);
  // Binding goes on after a failure and leaves the pointer null, but the first missing name is the
  // one kept.
  EXPECT_EQ(bind.missing(), "sf_no_such_entry");
}

TEST(SharedLibrary, AMissingLibraryIsAnErrorThatNamesIt) {
  auto library = open_shared_library("libtuvo-no-such-library.so.7", "the test library");
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("the test library could not be loaded: "), std::string::npos) << library.error();
  EXPECT_NE(library.error().find("libtuvo-no-such-library.so.7"), std::string::npos) << library.error();
}

TEST(SharedLibrary, OpenedLibrariesStayOutOfTheGlobalScope) {
  auto library = open_shared_library(kLibrary, "the sound file library");
  ASSERT_TRUE(library) << library.error();
  // RTLD_DEFAULT searches the global scope, where a library opened with RTLD_GLOBAL would show up.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "sf_version_string"), nullptr);
}

// Counts the runs of the loader below, so a second run would show even though it returns an equal
// value.
int calls = 0;
Result<int> count_call() {
  ++calls;
  return 7;
}

TEST(SharedLibrary, ATableIsMadeOnceAndKept) {
  auto first = load_once(count_call);
  auto second = load_once(count_call);
  ASSERT_TRUE(first && second);
  // Compares the pointers: both calls must give the same stored object, not two equal ones.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(**first, 7);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tuvo::platform
