/*
 * Runs the Ollama installer end to end against a loopback server that plays both the releases API
 * and the download host. SetUp offers a valid archive; a test then changes the archive, the
 * release data or the server's answers, calls install() and checks the error text, the reported
 * events and what is left on disk. The server answers on its own threads, so one mutex guards the
 * release data it reads. The last two tests call the home lookup and the archive choice directly.
 */
#include "ollama/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "platform/process.h"
#include "support/fifo.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/sha256_text.h"
#include "support/temp_dir.h"

namespace tuvo::ollama {
namespace {

namespace fs = std::filesystem;
using test::HttpExchange;
using test::LoopbackServer;

// Initialisers such as {"./bin/ollama", text, false, 0755} depend on this member order. Left-out
// trailing members give a regular file of mode 0644.
struct Entry {
  std::string name;
  std::string data;  // content, or the link's target
  bool link = false;
  int mode = 0644;
};

// Writes the tar with libarchive into a temporary folder and returns its compressed bytes. Names
// and link targets go in as given, which lets tests build entries that point outside the archive.
std::string tarball(const std::vector<Entry>& entries, bool zstd = false) {
  test::TempDir dir;
  const fs::path path = dir.path() / "a.tar";
  archive* a = archive_write_new();
  if (zstd) {
    archive_write_add_filter_zstd(a);
  } else {
    archive_write_add_filter_gzip(a);
  }
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    if (e.link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.data.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // The tar header holds the size, so it must be set before archive_write_header. A link has
      // no content and needs none.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    if (!e.link) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar and flushes the compressor; reading the file any sooner
  // could give a cut archive.
  archive_write_close(a);
  archive_write_free(a);
  return test::read_text(path);
}

// Every path under `root`, links not followed.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // With ec given, a missing root yields the end iterator rather than an exception. A comparison
  // with the empty set therefore holds for a missing folder as well as for an empty one.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// Read once, before main, where no test can report a failure; the assertion in SetUp catches a
// script that could not be read.
const std::string kStandIn = [] {
  const char* source = std::getenv("TUVO_SOURCE_DIR");
  return test::read_text(fs::path(source ? source : ".") / "tests/support/fake_ollama.py");
}();

// A loopback releases API for the publisher's repository and its release downloads.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kStandIn.empty()) << "TUVO_SOURCE_DIR must name the source tree";
    settings = default_installer_settings();
    settings.arch = "amd64";
    settings.sites = {server.base_url(), server.base_url()};
    settings.install_root = home / ".local";
    use_archive(tarball({{"./bin/ollama", kStandIn, false, 0755},
                         {"./lib/ollama/libggml-base.so.0.0.0", "lib", false, 0755},
                         {"./lib/ollama/libggml-base.so.0", "libggml-base.so.0.0.0", true},
                         {"./lib/ollama/cuda_v12/libcudart.so.12.8", "cuda"}}));
  }

  // Size and digest are taken from the bytes themselves, so whatever is offered passes the digest
  // check unless a test alters asset afterwards.
  void use_archive(std::string bytes, const std::string& name = "ollama-linux-amd64.tgz") {
    std::lock_guard lock(mutex);
    archive_bytes = std::move(bytes);
    asset = {{"name", name},
             {"size", archive_bytes.size()},
             {"browser_download_url", server.url(download_path + name)},
             {"digest", "sha256:" + test::sha256_of(archive_bytes)}};
  }

  // Two decoys come before the wanted asset: one for another processor and without a digest, one
  // whose name merely begins like the wanted one. This reads asset, so the server's handler calls
  // it with mutex held.
  Json release() const {
    Json others = Json::array({{{"name", "ollama-linux-arm64.tgz"},
                                {"size", 3},
                                {"browser_download_url", server.url(download_path + "ollama-linux-arm64.tgz")},
                                {"digest", nullptr}},
                               {{"name", "ollama-linux-amd64-rocm.tgz"},
                                {"size", 3},
                                {"browser_download_url", server.url(download_path + "ollama-linux-amd64-rocm.tgz")},
                                {"digest", "sha256:" + std::string(64, 'a')}}});
    others.push_back(asset);
    return {{"tag_name", "v0.9.0"},
            {"html_url", server.url("/ollama/ollama/releases/tag/v0.9.0")},
            {"draft", false},
            {"assets", others}};
  }

  // events is not cleared between calls, so a test that installs repeatedly also sees the events
  // of earlier runs.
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
  // Counts refused downloads too, and from the server's start on, so a test compares the values
  // before and after an install.
  size_t downloads_served() const {
    size_t count = 0;
    for (const auto& r : server.requests()) count += r.path.starts_with("/ollama/ollama/releases/download/");
    return count;
  }

  // As the publisher's downloads do: a Range request gets the rest of the file. While `cuts`
  // is above 0, an answer stops half-way and counts down; then, while `refusals` is above 0, an
  // answer is "404 Not Found".
  void serve_archive(HttpExchange& x, const std::string& bytes) {
    // Cuts are used up first: with both counters at 1, the first answer is cut and the second is
    // the 404.
    if (cuts.load() == 0 && refusals.load() > 0) {
      --refusals;
      return (void)x.respond(404, "Not Found", "");
    }
    size_t first = 0;
    if (const std::string range = x.header("range"); range.starts_with("bytes=")) {
      // stoul stops at the dash, so "bytes=400-" gives 400.
      first = std::stoul(range.substr(6));
    }
    // An offset at the end leaves no byte to send: of a 1000-byte file, 999 is still served and
    // 1000 gets the 416.
    if (first > 0 && first >= bytes.size()) return (void)x.respond(416, "Range Not Satisfiable", "");
    const std::string rest = bytes.substr(first);
    std::string head = "HTTP/1.1 200 OK\r\n";
    // A 1000-byte file asked for from 400 gives "bytes 400-999/1000" and a Content-Length of 600.
    // The last position is inclusive, hence the - 1.
    if (first > 0) {
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
             std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) + "\r\n";
    }
    head += "Content-Length: " + std::to_string(rest.size()) + "\r\nConnection: close\r\n\r\n";
    // The header has promised the full length, so ending after half of the body reads as a broken
    // transfer rather than as a shorter file.
    if (cuts.load() > 0) {
      --cuts;
      (void)x.send(head + rest.substr(0, rest.size() / 2));
      return;
    }
    (void)x.send(head + rest);
  }

  const std::string download_path = "/ollama/ollama/releases/download/v0.9.0/";
  // Atomic because serve_archive changes it on a server thread after the handler has released
  // mutex.
  std::atomic<int> cuts{0};
  std::atomic<int> refusals{0};
  std::string archive_bytes;
  Json asset;
  int api_status = 200;
  // What the server answers is read by its threads under this lock; the tests change it under
  // the lock too (`arrange`).
  std::recursive_mutex mutex;
  // The mutex is recursive because change often calls use_archive, which locks it again on the
  // same thread.
  void arrange(const std::function<void()>& change) {
    std::lock_guard lock(mutex);
    change();
  }
  // Declared after the members its handler reads, so they exist before it starts and are destroyed
  // after it. The handler copies what it will send under the lock and unlocks before sending: each
  // answer reflects one consistent state, and a slow transfer does not hold up a test that wants
  // the lock.
  LoopbackServer server{[this](HttpExchange& x) {
    std::unique_lock lock(mutex);
    const int status = api_status;
    const std::string latest = release().dump();
    const std::string bytes = archive_bytes;
    lock.unlock();
    if (x.path == "/repos/ollama/ollama/releases/latest") {
      if (status != 200) return (void)x.respond(status, "Error", "{}");
      return (void)x.respond(200, "OK", latest);
    }
    if (x.path == download_path + "ollama-linux-amd64.tgz" || x.path == download_path + "ollama-linux-amd64.tar.zst") {
      return serve_archive(x, bytes);
    }
    x.respond(404, "Not Found", "");
  }};
  test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path folder = home / ".local/share/com.quessasoftware.tuvo/downloads/ollama-installer";
  InstallerSettings settings;
  std::vector<Json> events;
};

TEST_F(Installer, InstallsTheServerAndItsLibrariesForThisUser) {
  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path installed = home / ".local/bin/ollama";
  EXPECT_EQ(result.value(), installed.string());
  EXPECT_EQ(test::read_text(installed), kStandIn);
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::read_symlink(home / ".local/lib/ollama/libggml-base.so.0"), "libggml-base.so.0.0.0");
  EXPECT_EQ(test::read_text(home / ".local/lib/ollama/cuda_v12/libcudart.so.12.8"), "cuda");

  EXPECT_EQ(phases(), (std::vector<std::string>{"unpacking", "verifying", "installing"}));
  ASSERT_FALSE(events.empty());
  EXPECT_FALSE(events.front().contains("phase"));
  // The last three events are the phases checked above, so the fourth from the end is the final
  // download report, where received has reached total.
  EXPECT_EQ(events[events.size() - 4]["received"], archive_bytes.size());
  EXPECT_EQ(events[events.size() - 4]["total"], archive_bytes.size());
  for (const auto& e : events) {
    EXPECT_EQ(e["id"], "ollama-installer");
    if (e.contains("phase")) {
      EXPECT_EQ(e["received"], 0);
      EXPECT_TRUE(e["total"].is_null());
    }
  }
  // Only this user's folders were written, and nothing of the download stays.
  EXPECT_EQ(tree(home / ".local/share/com.quessasoftware.tuvo"),
            (std::set<std::string>{"downloads", "downloads/ollama-installer"}));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& request : server.requests()) {
    if (request.path.starts_with("/repos/")) {
      EXPECT_EQ(request.header("accept"), "application/vnd.github+json");
    }
  }

  // The installed stand-in runs, as the server start will run it.
  platform::ProcessOptions run;
  run.argv = {installed.string()};
  // Asking for exit code 7 rather than 0 shows that the script itself ran and read these
  // variables.
  run.env_overrides = {{"FAKE_OLLAMA_MODE", "exit"}, {"FAKE_OLLAMA_CODE", "7"}};
  auto ran = platform::run_process(run, std::chrono::seconds(20));
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->exit_code, 7);
}

TEST_F(Installer, ReplacesAnEarlierInstallWhole) {
  // Neither of the old library names is in the new archive, so a merge into the existing folder
  // would leave them behind and fail the tree check below.
  fs::create_directories(home / ".local/lib/ollama/old_runner");
  std::ofstream(home / ".local/lib/ollama/stale.so") << "old";
  fs::create_directories(home / ".local/bin");
  std::ofstream(home / ".local/bin/ollama") << "old server";
  use_archive(tarball({{"./bin/ollama", kStandIn, false, 0755}, {"./lib/ollama/new.so", "new"}}, true),
              "ollama-linux-amd64.tar.zst");
  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error();
  // The exact set also catches a temporary or backup name left beside the installed folder.
  EXPECT_EQ(tree(home / ".local/lib"), (std::set<std::string>{"ollama", "ollama/new.so"}));
  EXPECT_EQ(tree(home / ".local/bin"), std::set<std::string>{"ollama"});
  EXPECT_EQ(test::read_text(home / ".local/bin/ollama"), kStandIn);
}

TEST_F(Installer, AFailedServerCopyPutsTheEarlierLibrariesBack) {
  fs::create_directories(home / ".local/lib/ollama");
  std::ofstream(home / ".local/lib/ollama/kept.so") << "old";
  // A folder where the server goes: it cannot be renamed over.
  fs::create_directories(home / ".local/bin/ollama/occupied");
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Installing Ollama failed: cannot install ")) << result.error();
  // kept.so is back and none of the new archive's libraries remain, so the failed try leaves no
  // mix of two releases.
  EXPECT_EQ(tree(home / ".local/lib"), (std::set<std::string>{"ollama", "ollama/kept.so"}));
  EXPECT_EQ(tree(home / ".local/bin"), (std::set<std::string>{"ollama", "ollama/occupied"}));
  EXPECT_FALSE(fs::exists(folder / "unpacked"));
}

TEST_F(Installer, APartialDownloadIsResumedOnlyForTheSameRelease) {
  const std::string release_a = archive_bytes;
  // The added comment line changes the bytes, and with them the digest, without changing what the
  // script does.
  const std::string next_server = kStandIn + "\n# the next release\n";
  const std::string release_b = tarball({{"./bin/ollama", next_server, false, 0755}});
  struct Case {
    const char* label;
    std::string next;    // the archive offered at the next try
    std::string server;  // what it installs
    bool resumed;        // the next try asks only for the missing bytes
  };
  const Case cases[] = {
      {"the same release", release_a, kStandIn, true},
      {"a newer release", release_b, next_server, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir.path());
    // The first try stops half-way and its retry is refused: the partial file stays.
    arrange([&] { use_archive(release_a); });
    // The first answer stops half-way and leaves a partial file; the retry then gets the 404
    // expected below. A refusal without the cut would leave nothing to resume.
    cuts = 1;
    refusals = 1;
    EXPECT_EQ(install().error(), "The server answered with HTTP 404.");
    EXPECT_EQ(refusals.load(), 0);

    arrange([&] { use_archive(c.next); });
    // Marks where the second try begins, so that the ranges collected below are its own.
    const size_t first_try = server.requests().size();
    auto result = install();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(test::read_text(home / ".local/bin/ollama"), c.server);
    std::vector<std::string> ranges;
    const auto requests = server.requests();
    for (size_t i = first_try; i < requests.size(); ++i) {
      if (requests[i].path.starts_with(download_path)) ranges.push_back(requests[i].header("range"));
    }
    ASSERT_EQ(ranges.size(), 1U) << "one download, on the first try";
    // A Range header must be present exactly when the case resumes. The partial file's name holds
    // the archive's digest, so one left by another release is not continued.
    EXPECT_EQ(!ranges[0].empty(), c.resumed) << ranges[0];
    EXPECT_EQ(tree(folder), std::set<std::string>{}) << "nothing of either release stays";
  }
}

// Something other than a regular file where the archive or its partial download goes would
// refuse every later try the same way: it goes, unfollowed, and the archive is fetched afresh.
TEST_F(Installer, WhatIsNoFileWhereTheDownloadGoesIsReplaced) {
  const fs::path outside = dir.path() / "outside";  // where links lead: never touched
  // The folder is not empty and holds a link leading outside: removing it has to go deep, yet
  // delete the link and not what it points to.
  auto make_folder = [&](const fs::path& at) {
    fs::create_directories(at / "inner");
    std::ofstream(at / "inner/file") << "x";
    fs::create_directory_symlink(outside, at / "inner/outside");
  };
  struct Kind {
    const char* label;
    std::function<void(const fs::path&)> make;  // nothing: a FIFO
  };
  const Kind kinds[] = {
      {"a folder", make_folder},
      {"a link to a file", [&](const fs::path& at) { fs::create_symlink(outside / "file", at); }},
      {"a link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(outside, at); }},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(outside / "nothing", at); }},
      {"a FIFO", nullptr},
  };
  // Has to match the name the installer builds from the digest; otherwise the obstacle would lie
  // beside the download instead of in its way.
  const fs::path archive = folder / ("ollama-" + test::sha256_of(archive_bytes) + ".tgz");
  for (const auto& [suffix, name] : {std::pair{"", "the archive's name"}, {".part", "its partial download's name"}}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(kind.label) + " at " + name);
      fs::remove_all(dir.path());
      fs::create_directories(outside);
      std::ofstream(outside / "file") << "kept";
      fs::create_directories(folder);
      const fs::path at = fs::path(archive).concat(suffix);
      std::optional<test::Fifo> fifo;
      if (kind.make) {
        kind.make(at);
      } else {
        fifo.emplace(at);
      }
      std::optional<Result<std::string>> result;
      auto run = [&] { result = install(); };
      // Opening a FIFO can block until its other end is opened, so an installer that opened it
      // could hang. This run therefore gets a time limit.
      if (fifo) {
        ASSERT_TRUE(fifo->returns_within(run)) << "waited on the FIFO";
      } else {
        run();
      }
      EXPECT_TRUE(result->ok()) << result->error();
      EXPECT_EQ(test::read_text(home / ".local/bin/ollama"), result->ok() ? kStandIn : "");
      EXPECT_EQ(tree(folder), std::set<std::string>{});
      EXPECT_EQ(tree(outside), std::set<std::string>{"file"});
      EXPECT_EQ(test::read_text(outside / "file"), "kept");
    }
  }
}

TEST_F(Installer, ConsentIsAskedFirst) {
  EXPECT_EQ(install(false).error(), "Installing Ollama needs your permission first.");
  // The refusal comes before the download folder is made and before a request goes out.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Installer, TheSecurityCheckRefusesUnverifiableArchives) {
  struct Case {
    const char* label;
    Json digest;  // absent when discarded
    std::string url;
    std::string reason;
    // Tells whether the archive is fetched before the refusal: a wrong digest shows only once the
    // bytes have arrived, the other faults already in the release data.
    bool downloads;
  };
  const std::string good_url = server.url(download_path + "ollama-linux-amd64.tgz");
  const std::string other = "sha256:" + std::string(64, '0');
  // The cases with dot segments, an encoded separator, an encoded line break or a fragment all
  // begin with the right host and folder, so comparing the start of the URL would not be enough to
  // refuse them.
  const Case cases[] = {
      {"no digest", nullptr, good_url, "the archive has no checksum to verify it with", false},
      {"digest absent", Json::value_t::discarded, good_url, "the archive has no checksum to verify it with", false},
      {"md5 digest", "md5:0123456789abcdef0123456789abcdef", good_url, "the archive has no checksum to verify it with",
       false},
      {"wrong digest", other, good_url,
       "its SHA-256 is " + test::sha256_of(archive_bytes) + ", the release lists " + std::string(64, '0'), true},
      {"another host", std::string(), "http://127.0.0.2:" + std::to_string(server.port()) + download_path + "x.tgz",
       "the archive is not hosted among Ollama's release downloads", false},
      {"another repository", std::string(), server.url("/someone/ollama/releases/download/v1/x.tgz"),
       "the archive is not hosted among Ollama's release downloads", false},
      {"dot segments", std::string(), server.url("/ollama/ollama/releases/download/../../../someone/x.tgz"),
       "the archive is not hosted among Ollama's release downloads", false},
      {"encoded separator", std::string(), server.url("/ollama/ollama/releases/download/v1%2f..%2f..%2fx.tgz"),
       "the archive is not hosted among Ollama's release downloads", false},
      {"encoded line break", std::string(), server.url(download_path + "ollama-linux-amd64.tgz%0d%0aHost:x"),
       "the archive is not hosted among Ollama's release downloads", false},
      {"fragment", std::string(), server.url(download_path + "ollama-linux-amd64.tgz#../../x"),
       "the archive is not hosted among Ollama's release downloads", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    arrange([&] {
      // Builds asset afresh, undoing the changes of the case before. The parameter is a copy, so
      // the member can be handed to its own setter.
      use_archive(archive_bytes);
      // A discarded value removes the key, and null or a filled string replaces the digest. A
      // default-constructed string keeps the correct one, so that the URL is the only fault in
      // those cases.
      if (c.digest.is_discarded()) {
        asset.erase("digest");
      } else if (!c.digest.is_string() || !c.digest.get<std::string>().empty()) {
        asset["digest"] = c.digest;
      }
      asset["browser_download_url"] = c.url;
    });
    const size_t served = downloads_served();
    EXPECT_EQ(install().error(),
              "The downloaded installer did not pass the security check (" + c.reason + "), so it was not installed.");
    EXPECT_EQ(downloads_served() > served, c.downloads);
    EXPECT_FALSE(fs::exists(home / ".local/bin"));
    EXPECT_FALSE(fs::exists(home / ".local/lib"));
    EXPECT_EQ(tree(folder), std::set<std::string>{});
  }
}

TEST_F(Installer, AHostileArchiveWritesNothingOutsideItsStagingFolder) {
  // In turn: a path that climbs out, a link upwards with a file written through it, an absolute
  // link target, and the server itself as a link. The last target stays inside the archive and is
  // refused all the same; the next test shows that a link to a neighbour in the same folder gets
  // through unpacking.
  const std::vector<std::vector<Entry>> archives = {
      {{"./bin/ollama", "x", false, 0755}, {"../../../../escaped", "evil"}},
      {{"./bin/ollama", "x", false, 0755}, {"./lib/ollama/up", "../../../..", true}, {"./lib/ollama/up/escaped", "e"}},
      {{"./bin/ollama", "x", false, 0755}, {"./lib/ollama/etc", "/etc", true}},
      {{"./lib/ollama/real", "x"}, {"./bin/ollama", "../lib/ollama/real", true}},
  };
  // Everything but the installer's own folder, where the staging folder lives.
  auto outside_staging = [this] {
    auto all = tree(dir.path());
    std::erase_if(all, [](const std::string& p) { return p.find("/downloads") != std::string::npos; });
    return all;
  };
  // Made up front because the installer would create these parent folders itself, and they would
  // then count as a difference from before.
  fs::create_directories(folder);
  const std::set<std::string> before = outside_staging();
  for (const auto& entries : archives) {
    use_archive(tarball(entries));
    auto result = install();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Installing Ollama failed: the archive contains an unsafe path ("))
        << result.error();
    EXPECT_EQ(outside_staging(), before);
    EXPECT_EQ(tree(folder), std::set<std::string>{});
  }
}

TEST_F(Installer, TheServerMustBeARegularFile) {
  // The link points to a file in its own folder, so unpacking accepts it and the check stops it:
  // the last phase reported is verifying, not installing.
  use_archive(tarball({{"./bin/real", "x", false, 0755}, {"./bin/ollama", "real", true}}));
  EXPECT_EQ(install().error(),
            "The downloaded installer did not pass the security check (bin/ollama is not a regular file), so it was "
            "not installed.");
  EXPECT_EQ(phases(), (std::vector<std::string>{"unpacking", "verifying"}));
  EXPECT_FALSE(fs::exists(home / ".local/bin"));
}

TEST_F(Installer, FailuresBeforeAndAfterTheDownload) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"no release", [this] { api_status = 404; }, "Installing Ollama failed: Ollama has no published release"},
      {"rate limited", [this] { api_status = 429; },
       "Installing Ollama failed: GitHub is asking Tuvo to slow down. Please try again in a little while."},
      {"server error", [this] { api_status = 500; },
       "Installing Ollama failed: GitHub answered with an error (HTTP 500)."},
      {"no archive for this processor", [this] { asset["name"] = "ollama-darwin.tgz"; },
       "Installing Ollama failed: the latest Ollama release has no archive for this computer"},
      {"no home folder", [this] { settings.install_root.reset(); },
       "Installing Ollama failed: no install location is available"},
      {"archive without the server",
       [this] {
         use_archive(tarball({{"README", "nothing here"}}));
       },
       "Installing Ollama failed: the download did not contain bin/ollama"},
      {"download refused", [this] { asset["browser_download_url"] = server.url(download_path + "gone.tgz"); },
       "The server answered with HTTP 404."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The case without a home folder clears install_root, so each round sets it again.
    settings.install_root = home / ".local";
    arrange([&] {
      api_status = 200;
      // Restores asset but not the bytes: once a case has swapped in the archive without the
      // server, later cases are offered that one. The case that follows it fails at the download,
      // before the content matters.
      use_archive(archive_bytes);
      // This is the case's own function, run inside the fixture's arrange because several cases
      // change values that the server threads read.
      c.arrange();
    });
    EXPECT_EQ(install().error(), c.text);
    EXPECT_FALSE(fs::exists(home / ".local/bin"));
    EXPECT_EQ(tree(folder), std::set<std::string>{});
  }
}

TEST(InstallerPieces, OnlyAnAbsoluteHomeGivesThePerUserInstall) {
  for (const auto& [home, root] : std::vector<std::pair<const char*, std::optional<fs::path>>>{
           {"/home/u", fs::path("/home/u/.local")},
           {"", std::nullopt},
           {"relative/home", std::nullopt},
           {nullptr, std::nullopt},
       }) {
    test::ScopedEnv scoped("HOME", home);
    // A null home means the variable is unset. The message needs a replacement text for it, since
    // streaming a null character pointer is undefined.
    EXPECT_EQ(default_installer_settings().install_root, root) << (home ? home : "(unset)");
  }
}

TEST(InstallerPieces, ChoosesThePublishersArchiveForThisProcessor) {
  // The rocm archive comes first and shares the amd64 part of the name, so matching by the
  // beginning would choose u1.
  std::vector<updates::Asset> assets = {{"ollama-linux-amd64-rocm.tgz", 1, "u1", {}},
                                        {"ollama-linux-arm64.tgz", 1, "u2", {}},
                                        {"ollama-linux-amd64.tgz", 1, "u3", {}},
                                        {"ollama-linux-amd64.tar.zst", 1, "u4", {}}};
  EXPECT_EQ(choose_ollama_archive(assets, "amd64")->browser_download_url, "u4");
  EXPECT_EQ(choose_ollama_archive(assets, "arm64")->browser_download_url, "u2");
  // Drops the .tar.zst asset, so the choice moves from u4 to the .tgz, u3.
  assets.pop_back();
  EXPECT_EQ(choose_ollama_archive(assets, "amd64")->browser_download_url, "u3");
  EXPECT_EQ(choose_ollama_archive({{"OLLAMA-LINUX-AMD64.TGZ", 1, "u", {}}}, "amd64"), nullptr);
  // The length 23 is the 22 visible characters plus the NUL. A comparison through c_str() would
  // stop at the NUL and accept the name; the whole string has to match.
  EXPECT_EQ(choose_ollama_archive({{std::string("ollama-linux-amd64.tgz\0", 23), 1, "u", {}}}, "amd64"), nullptr);
}

}  // namespace
}  // namespace tuvo::ollama
