/*
 * Tests how a release becomes an answer to the user, from the inside out: picking an installer,
 * deciding whether it is newer and installable, fetching it over HTTP, and finally the whole
 * command in a fake app. The first tests build releases by hand with deb and release_with. The
 * later ones run a loopback server in place of the releases API, while the web address stays the
 * real one, because it is merely compared with and never contacted.
 */
#include "updates/update_check.h"

#include <gtest/gtest.h>

#include <mutex>

#include "shell/fake/fake_backend.h"
#include "support/fake_app.h"
#include "support/loopback_server.h"
#include "updates/update_state.h"

namespace tuvo::updates {
namespace {

using test::HttpExchange;
using test::LoopbackServer;

const std::string kWeb = "https://github.com";
const std::string kDownloads = kWeb + "/quessa-studio/Tuvo/releases/download/v1.2.0/";
// Well formed but matching no real file, which is enough here because no test in this group
// downloads an installer.
const std::string kDigest = "sha256:" + std::string(64, 'c');

// The defaults describe an asset that passes the checksum and address checks, so a case spells out
// just the one thing it wants to break. Size 0 stands for a size that is not known.
Asset deb(const std::string& name, uint64_t size = 0, std::optional<std::string> digest = kDigest,
          const std::optional<std::string>& url = std::nullopt) {
  return {name, size, url.value_or(kDownloads + name), std::move(digest)};
}

std::vector<std::string> names(const std::vector<Asset>& assets) {
  std::vector<std::string> out;
  out.reserve(assets.size());
  for (const auto& a : assets) out.push_back(a.name);
  return out;
}

TEST(ChooseInstallerAsset, ThisProcessorFirstThenAnUnmarkedOne) {
  // The first list holds the names of the computer's own processor, the second those of the other
  // one. The second list is needed to tell a foreign installer from an unmarked one.
  const InstallerArch x86 = {{"amd64", "x86_64"}, {"arm64", "aarch64"}};
  const InstallerArch arm = {{"arm64", "aarch64"}, {"amd64", "x86_64"}};
  struct Case {
    std::vector<Asset> assets;
    InstallerArch arch;
    std::optional<std::string> chosen;
  };
  // An own-processor name wins wherever it stands in the list, and an unmarked .deb is the
  // fallback. A foreign mark rules a file out even when nothing else is left. Names are matched
  // without regard to case but returned as they were. In the row with control characters, both
  // marked names are passed over and "app.deb" wins; the length 14 keeps the part after the NUL.
  const Case cases[] = {
      {{deb("app_1.2.0_arm64.deb"), deb("app_1.2.0_amd64.deb")}, x86, "app_1.2.0_amd64.deb"},
      {{deb("app_1.2.0_arm64.deb"), deb("app_1.2.0_amd64.deb")}, arm, "app_1.2.0_arm64.deb"},
      {{deb("app_1.2.0_aarch64.deb"), deb("app_1.2.0.deb")}, x86, "app_1.2.0.deb"},
      {{deb("APP_1.2.0_X86_64.DEB")}, x86, "APP_1.2.0_X86_64.DEB"},
      {{deb("app_1.2.0_x86_64.deb")}, arm, std::nullopt},
      {{deb("app_1.2.0_arm64.deb")}, x86, std::nullopt},
      {{deb("app_1.2.0.zip"), deb("app_1.2.0_amd64.tar.gz"), deb("app_1.2.0_amd64.dmg")}, x86, std::nullopt},
      {{deb(std::string("app_amd64\0.deb", 14)), deb("app_\n_amd64.deb"), deb("app.deb")}, x86, "app.deb"},
      {{}, x86, std::nullopt},
  };
  for (const auto& c : cases) {
    // A null result means nothing suited; it is turned into an empty optional so that both
    // outcomes compare in one line.
    const Asset* chosen = choose_installer_asset(c.assets, c.arch);
    EXPECT_EQ(chosen ? std::optional(chosen->name) : std::nullopt, c.chosen) << testing::PrintToString(names(c.assets));
  }
}

// The page address is the same whatever the tag, so the tests can tell that page_url is carried
// over from the release and not built from its version.
Release release_with(std::string tag, std::vector<Asset> assets = {}, std::optional<std::string> body = std::nullopt) {
  return {std::move(tag), kWeb + "/quessa-studio/Tuvo/releases/tag/v1.2.0", std::move(assets), false, false,
          std::move(body)};
}

TEST(DecideUpdate, VersionsAndInstallability) {
  const ReleaseSites sites{"https://api.github.com", kWeb};
  auto decide = [&](const Release& r, const std::string& current = "0.1.1") {
    return decide_update(current, r, sites);
  };

  // Pairs of tag and the version reported for it. One leading "v" is dropped, and 0.1.1-rc.1
  // counts as older than 0.1.1, as a pre-release does in semantic versioning.
  const std::pair<const char*, const char*> older_or_same[] = {
      {"0.1.1", "0.1.1"}, {"v0.1.1", "0.1.1"}, {"0.1.0", "0.1.0"}, {"0.1.1-rc.1", "0.1.1-rc.1"}};
  for (const auto& [tag, latest] : older_or_same) {
    auto check = decide(release_with(tag));
    ASSERT_TRUE(check) << tag << ": " << check.error();
    // Comparing the dumped text also pins the order of the keys and shows that an up-to-date
    // answer carries no notes, page or size.
    EXPECT_EQ(update_check_json(*check).dump(),
              Json({{"status", "up-to-date"}, {"current", "0.1.1"}, {"latest", latest}}).dump());
  }
  // Only one "v" is dropped, so "vv0.2.0" still starts with a letter and cannot be read. "1.2"
  // fails because a version needs three numbers.
  EXPECT_EQ(decide(release_with("vv0.2.0")).error(), "The newest release has an unusual name (vv0.2.0).");
  EXPECT_EQ(decide(release_with("release-5")).error(), "The newest release has an unusual name (release-5).");
  EXPECT_EQ(decide(release_with("1.2")).error(), "The newest release has an unusual name (1.2).");
  EXPECT_EQ(decide(release_with("1.2.0"), "zero").error(), "Tuvo does not know its own version number.");

  // A pre-release newer than the running version is offered like any other. The file name says
  // 0.2.0 and the tag 0.2.0-beta.2, which shows that the two need not agree.
  auto available = decide(release_with("v0.2.0-beta.2", {deb("tuvo_0.2.0_amd64.deb", 157286400)}, "Fixes."));
  ASSERT_TRUE(available);
  EXPECT_EQ(update_check_json(*available).dump(), Json({{"status", "available"},
                                                        {"current", "0.1.1"},
                                                        {"latest", "0.2.0-beta.2"},
                                                        {"notes", "Fixes."},
                                                        {"page_url", kWeb + "/quessa-studio/Tuvo/releases/tag/v1.2.0"},
                                                        {"installable", true},
                                                        {"reason", nullptr},
                                                        {"size_bytes", 157286400}})
                                                      .dump());

  struct Case {
    const char* label;
    std::vector<Asset> assets;
    std::optional<std::string> reason;
    std::optional<uint64_t> size;
  };
  const std::string no_installer = "There is no installer for this computer in that release.";
  const std::string no_checksum = "The installer has no checksum to verify it with.";
  const std::string elsewhere = "The installer is not hosted where Tuvo expects it.";
  // An installer that was found keeps its size in the answer even when it cannot be installed;
  // with just a foreign one nothing was chosen, so there is no size. Size 0 becomes an absent size
  // and does not prevent installing. The dot-segment row begins with the right address as text but
  // would resolve to another repository.
  const Case cases[] = {
      {"only foreign", {deb("t_arm64.deb", 5)}, no_installer, std::nullopt},
      {"no digest", {deb("t_amd64.deb", 5, std::nullopt)}, no_checksum, 5},
      {"md5", {deb("t_amd64.deb", 5, "md5:" + std::string(32, 'a'))}, no_checksum, 5},
      {"63 digits", {deb("t_amd64.deb", 5, "sha256:" + std::string(63, 'a'))}, no_checksum, 5},
      {"upper-case prefix", {deb("t_amd64.deb", 5, "SHA256:" + std::string(64, 'a'))}, no_checksum, 5},
      {"upper-case digits", {deb("t_amd64.deb", 5, "sha256:" + std::string(64, 'A'))}, std::nullopt, 5},
      {"another server", {deb("t_amd64.deb", 9, kDigest, "https://example.com/t_amd64.deb")}, elsewhere, 9},
      {"prefix in other case",
       {deb("t_amd64.deb", 9, kDigest, kWeb + "/Quessa-Studio/Tuvo/releases/download/v1/t_amd64.deb")},
       elsewhere,
       9},
      {"dot segments",
       {deb("t_amd64.deb", 9, kDigest, kDownloads + "../../../../other/repo/releases/download/v1/t_amd64.deb")},
       elsewhere,
       9},
      {"encoded line break", {deb("t_amd64.deb", 9, kDigest, kDownloads + "v1/t_amd64.deb%0a")}, elsewhere, 9},
      {"encoded NUL", {deb("t_amd64.deb", 9, kDigest, kDownloads + "v1/t%00_amd64.deb")}, elsewhere, 9},
      {"fragment", {deb("t_amd64.deb", 9, kDigest, kDownloads + "v1/t_amd64.deb#../../x")}, elsewhere, 9},
      {"size zero", {deb("t_amd64.deb", 0)}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto check = decide(release_with("0.2.0", c.assets));
    ASSERT_TRUE(check) << c.label;
    // A reason is present exactly when the release cannot be installed, so one expected field
    // covers both.
    EXPECT_EQ(check->installable, !c.reason) << c.label;
    EXPECT_EQ(check->reason, c.reason) << c.label;
    EXPECT_EQ(check->size_bytes, c.size) << c.label;
  }
}

TEST(DecideUpdate, NotesKeepTheirFirst4000Characters) {
  const ReleaseSites sites;
  auto check = decide_update("0.1.1", release_with("0.2.0", {}, std::string(5000, 'n')), sites);
  EXPECT_EQ(check->notes, std::string(4000, 'n'));
  // Tells characters from bytes: 4001 characters of two bytes are cut to 4000, which is 8000
  // bytes. A cut by bytes would leave 4000 bytes, and in other texts could split a character.
  std::string wide;
  for (int i = 0; i < 4001; ++i) wide += "\u00e9";  // two bytes each
  check = decide_update("0.1.1", release_with("0.2.0", {}, wide), sites);
  EXPECT_EQ(check->notes.size(), 8000U);
  // A release without a body gives empty notes, not absent ones.
  EXPECT_EQ(decide_update("0.1.1", release_with("0.2.0"), sites)->notes, "");
}

// The releases API on loopback, answering one status and body.
class LoopbackCheck : public ::testing::Test {
 protected:
  Result<CheckedRelease> check(const std::string& current = "0.1.1") {
    return fetch_latest_release(current, {server.base_url(), kWeb});
  }
  // Both values change under one lock, so a request never sees the new status with the old body.
  void answer(int new_status, std::string new_body) {
    std::lock_guard lock(mutex);
    status = new_status;
    body = std::move(new_body);
  }
  std::mutex mutex;  // the answer is read by the server's threads
  int status = 200;
  std::string body = R"({"tag_name":"v0.2.0","html_url":"p","assets":[]})";
  // Declared after the mutex, status and body that its handler uses: members are destroyed in
  // reverse order, so the server goes first and no handler outlives them.
  LoopbackServer server{[this](HttpExchange& x) {
    // Any other path gets a 400, which the check reports as an error, so a wrong request address
    // makes the test fail.
    if (x.path != "/repos/quessa-studio/Tuvo/releases/latest") return (void)x.respond(400, "Bad Request", "");
    // Copies the answer and releases the lock before sending, so a slow connection cannot block
    // answer().
    std::unique_lock lock(mutex);
    const int code = status;
    const std::string text = body;
    lock.unlock();
    x.respond(code, "Status", text);
  }};
};

TEST_F(LoopbackCheck, AsksForTheLatestReleaseAsTheApiExpects) {
  auto result = check();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->check.status, UpdateCheck::Status::Available);
  ASSERT_TRUE(result->release);
  EXPECT_EQ(result->release->tag_name, "v0.2.0");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("user-agent"), "Tuvo-update-check");
  EXPECT_EQ(request.header("accept"), "application/vnd.github+json");
}

TEST_F(LoopbackCheck, StatusesAndBodies) {
  const std::string slow_down = "GitHub is asking Tuvo to slow down. Please try again in a little while.";
  const std::string unreadable = "GitHub sent an answer Tuvo could not read.";
  struct Case {
    int status;
    std::string body;
    std::string failure;  // empty: the check answers
  };
  // 403 and 429 share one message because the API uses both for rate limits. For other error
  // statuses the body plays no part. With 200, white space after the JSON is accepted but any
  // other trailing text is not.
  const Case cases[] = {
      {403, "{}", slow_down},
      {429, "{}", slow_down},
      {500, "{}", "GitHub answered with an error (HTTP 500)."},
      {502, "", "GitHub answered with an error (HTTP 502)."},
      {301, "", "GitHub answered with an error (HTTP 301)."},
      {200, "not json", unreadable},
      {200, R"({"tag_name":"v0.2.0","html_url":"p","tag_name":"v0.3.0"})", unreadable},
      {200,
       R"({"tag_name":"v0.2.0","html_url":"p","assets":[{"name":"a.deb","name":"b.deb","browser_download_url":"u"}]})",
       unreadable},
      {200, R"({"tag_name":"v0.2.0","html_url":"p","draft":null})", unreadable},
      {200, R"({"tag_name":"v0.2.0","html_url":"p"}  trailing)", unreadable},
      {200,
       R"({"tag_name":"v0.2.0","html_url":"p"})"
       "\n\t ",
       ""},
      {200, R"({"tag_name":"release-5","html_url":"p"})", "The newest release has an unusual name (release-5)."},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto result = check();
    if (c.failure.empty()) {
      EXPECT_TRUE(result) << c.body << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.status << " " << c.body;
      EXPECT_EQ(result.error(), c.failure) << c.status << " " << c.body;
    }
  }
}

TEST_F(LoopbackCheck, NoReleaseIsAnAnswerEvenForAnUnknownVersion) {
  answer(404, "{}");
  // A 404 is settled before the running version is parsed: the same unreadable version would make
  // decide_update fail. The version is passed through as given.
  auto result = check("not a version");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(update_check_json(result->check).dump(), R"({"status":"no-release","current":"not a version"})");
  EXPECT_FALSE(result->release);
}

TEST(UnreachableCheck, NothingListeningOrABrokenBody) {
  const std::string unreachable = "Tuvo could not reach GitHub. Check your internet connection and try again.";
  const ReleaseSites nobody{"http://127.0.0.1:" + std::to_string(test::unused_loopback_port()), kWeb};
  EXPECT_EQ(fetch_latest_release("0.1.1", nobody).error(), unreachable);
  // The answer announces more than it sends, then the connection ends.
  LoopbackServer broken([](HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n{\"tag_name\":");
  });
  // A body cut short counts as a failed connection and not as an unreadable answer: 12 of the 500
  // announced bytes arrive.
  EXPECT_EQ(fetch_latest_release("0.1.1", {broken.base_url(), kWeb}).error(), unreachable);
}

TEST(CheckForUpdateCommand, AnswersTheCheckWithTheRunningVersion) {
  // Declared before the app, so it is still running when the app and any work it has spawned are
  // torn down.
  LoopbackServer api(
      [](HttpExchange& x) { x.respond(200, "OK", R"({"tag_name":"v0.1.1","html_url":"p","assets":[],"body":null})"); });
  shell::AppConfig config;
  config.version = "0.1.1";
  auto built = test::build_fake_app(
      [&](shell::AppBuilder& b) {
        b.invoke_handler([](shell::App& app, shell::Invocation& call) {
          if (call.command != "check_for_update") return false;
          // The work runs after this handler has returned, so the call must be moved somewhere
          // that outlives it. A shared pointer also lets the lambda be copied without copying the
          // call.
          auto moved = std::make_shared<shell::Invocation>(std::move(call));
          app.spawn([&app, moved] { check_for_update(app, *moved); });
          return true;
        });
        // The command receives just the app and the call, so the managed state is what points it
        // at the loopback server.
        b.manage(make_update_state({api.base_url(), kWeb}));
      },
      {"chat"}, config);
  ASSERT_TRUE(built) << built.error();
  auto answer = built->fake->invoke("chat", "check_for_update");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, R"({"status":"up-to-date","current":"0.1.1","latest":"0.1.1"})");
}

}  // namespace
}  // namespace tuvo::updates
