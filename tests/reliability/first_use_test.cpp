// The libraries the app opens on first use, made impossible to open: each operation that needs
// one fails with an error naming it, and nothing crashes. A child process runs the operations
// with stand-ins for those libraries, which lack every entry point, first on its library path.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace tuvo {
namespace {

std::map<std::string, std::string> outcomes_of(const std::string& text) {
  std::map<std::string, std::string> outcomes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) outcomes[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return outcomes;
}

TEST(LibrariesOpenedOnFirstUse, EachOperationFailsWithAnErrorNamingTheLibraryThatCouldNotBeOpened) {
  test::TempDir folder;
  platform::ProcessOptions child;
  child.argv = {FIRST_USE_CHILD, folder.path().string()};
  child.env_overrides["LD_LIBRARY_PATH"] = EMPTY_LIBRARIES_DIR;
  auto ran = platform::run_process(child, std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(ran->exit_code, 0) << ran->stderr_text;

  const std::map<std::string, std::string> expected{
      {"resampler", "the resampling library lacks soxr_io_spec"},
      {"capture", "UnsupportedFormat: resampler: the resampling library lacks soxr_io_spec"},
      {"digest", "the checksum cannot be computed: the cryptography library lacks EVP_MD_CTX_new"},
      {"file digest", "the checksum cannot be computed: the cryptography library lacks EVP_MD_CTX_new"},
      {"unpack zip", "the zip library lacks zip_discard"},
      {"unpack tar", "the archive library lacks archive_entry_filetype"},
      {"word document", "This Word file could not be read: the zip library lacks zip_discard"},
  };
  EXPECT_EQ(outcomes_of(ran->stdout_text), expected) << ran->stdout_text;
}

}  // namespace
}  // namespace tuvo
