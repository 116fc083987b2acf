#include "ollama/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tuvo::ollama {
namespace {

namespace fs = std::filesystem;
using test::HttpExchange;
using test::LoopbackServer;

std::string tarball(const std::vector<std::pair<std::string, std::string>>& files) {
  test::TempDir dir;
  const fs::path path = dir.path() / "a.tgz";
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& [name, data] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, entry);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A `codesign` stand-in: fixed answers for the two calls.
ToolRunner fake_codesign(Result<std::string> verify, Result<std::string> details) {
  return [=](const std::string& program, const std::vector<std::string>& args) -> Result<std::string> {
    EXPECT_EQ(program, "codesign");
    return args.front() == "--verify" ? verify : details;
  };
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = default_installer_settings();
    settings.url = server.url("/download/ollama-linux-amd64.tgz");
    settings.targets = {dir.path() / "blocked" / "bin", dir.path() / "home" / ".local/bin"};
    std::ofstream(dir.path() / "blocked") << "a file where a folder should be";
    settings.security = codesign_check(
        fake_codesign(std::string("valid"), std::string("Identifier=x\n  TeamIdentifier=TEAM123456 \n")), "TEAM123456");
  }
  Result<std::string> install(bool consent = true) {
    return install_ollama(settings, folder, consent, [this](const Json& payload) { events.push_back(payload); });
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.contains("phase")) out.push_back(e["phase"]);
    }
    return out;
  }

  std::string archive_bytes = tarball({{"bin/ollama", "#!/bin/sh\necho fake\n"}, {"lib/ollama/x.so", "lib"}});
  LoopbackServer server{[this](HttpExchange& x) {
    if (x.path.ends_with(".tgz")) return (void)x.respond(200, "OK", archive_bytes);
    x.respond(404, "Not Found", "");
  }};
  test::TempDir dir;
  fs::path folder = dir.path() / "data" / "downloads" / "ollama-installer";
  InstallerSettings settings;
  std::vector<Json> events;
};

TEST_F(Installer, InstallsIntoTheFirstUsableTarget) {
  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path installed = dir.path() / "home/.local/bin/ollama";
  EXPECT_EQ(result.value(), installed.string());
  std::ifstream in(installed);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#!/bin/sh\necho fake\n");
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(phases(), (std::vector<std::string>{"unpacking", "verifying", "installing"}));
  for (const auto& e : events) {
    EXPECT_EQ(e["id"], "ollama-installer");
    if (e.contains("phase")) {
      EXPECT_EQ(e["received"], 0);
      EXPECT_TRUE(e["total"].is_null());
    }
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().dump().find("phase"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "ollama-linux-amd64.tgz"));
  EXPECT_FALSE(fs::exists(folder / "unpacked"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Installer, ConsentIsAskedFirst) {
  EXPECT_EQ(install(false).error(), "Installing Ollama needs your permission first.");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Installer, WithoutAnyWayToVerifyNothingIsDownloaded) {
  settings.security = unverifiable_check();
  EXPECT_EQ(install().error(),
            "The downloaded installer did not pass the security check (no code signature can be checked on this "
            "system), so it was not installed.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Installer, SecurityRefusals) {
  struct Case {
    ToolRunner tool;
    std::string reason;
  };
  const Case cases[] = {
      {fake_codesign(fail("codesign failed (exit status: 1): invalid signature"), std::string()),
       "signature is not valid: codesign failed (exit status: 1): invalid signature"},
      {fake_codesign(std::string(), std::string("TeamIdentifier=not set")), "no signing team found"},
      {fake_codesign(std::string(), std::string("Authority=x")), "no signing team found"},
      {fake_codesign(std::string(), std::string("TeamIdentifier=OTHER99999")),
       "signed by team OTHER99999, expected TEAM123456"},
      {fake_codesign(std::string(), fail("could not run codesign: No such file or directory")),
       "could not run codesign: No such file or directory"},
  };
  for (const auto& c : cases) {
    settings.security = codesign_check(c.tool, "TEAM123456");
    EXPECT_EQ(install().error(),
              "The downloaded installer did not pass the security check (" + c.reason + "), so it was not installed.");
    EXPECT_FALSE(fs::exists(folder / "ollama-linux-amd64.tgz"));
    EXPECT_FALSE(fs::exists(folder / "unpacked"));
    EXPECT_FALSE(fs::exists(dir.path() / "home/.local/bin/ollama"));
  }
}

TEST_F(Installer, ArchiveWithoutTheServer) {
  archive_bytes = tarball({{"README", "nothing here"}});
  EXPECT_EQ(install().error(), "Installing Ollama failed: the download did not contain bin/ollama");
  EXPECT_FALSE(fs::exists(folder / "ollama-linux-amd64.tgz"));
}

TEST_F(Installer, DownloadFailuresKeepTheDownloaderText) {
  settings.url = server.url("/missing");
  EXPECT_EQ(install().error(), "The server answered with HTTP 404.");
}

TEST_F(Installer, AFailedCopyLeavesNothingHalfInstalled) {
  settings.targets = {dir.path() / "t"};
  fs::create_directories(dir.path() / "t/ollama/occupied");
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Installing Ollama failed: cannot install ")) << result.error();
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(dir.path() / "t")) left.push_back(item.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"ollama"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "t/ollama/occupied"));
}

TEST(InstallerSettings, OnlyAnAbsoluteHomeGivesAPerUserTarget) {
  for (const auto& [home, targets] : std::vector<std::pair<const char*, std::vector<fs::path>>>{
           {"/home/u", {"/usr/local/bin", "/home/u/.local/bin"}},
           {"", {"/usr/local/bin"}},
           {"relative/home", {"/usr/local/bin"}},
           {nullptr, {"/usr/local/bin"}},
       }) {
    test::ScopedEnv scoped("HOME", home);
    EXPECT_EQ(default_installer_settings().targets, targets) << (home ? home : "(unset)");
  }
}

TEST(InstallerTools, RunTool) {
  EXPECT_EQ(run_tool("/bin/sh", {"-c", "printf out; printf err >&2"}).value(), "outerr");
  EXPECT_EQ(run_tool("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}).error(),
            "/bin/sh failed (exit status: 3): out\nerr");
  EXPECT_TRUE(run_tool("/nonexistent/ditto", {}).error().starts_with("could not run /nonexistent/ditto: "));
}

TEST(InstallerTools, SigningTeamLines) {
  EXPECT_TRUE(check_signing_team("a=b\nTeamIdentifier=T1\nTeamIdentifier=T2", "T1").ok());
  EXPECT_EQ(check_signing_team("TeamIdentifier=", "T1").error(), "no signing team found");
  EXPECT_EQ(check_signing_team("  TeamIdentifier=T2  ", "T1").error(), "signed by team T2, expected T1");
}

}  // namespace
}  // namespace tuvo::ollama
