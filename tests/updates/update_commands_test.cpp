/*
 * Runs the download, cancel, install and open-page commands in a fake app against one loopback
 * server that plays both the releases API and the download host. A download asks for the latest
 * release, streams the file while sending progress events, checks its digest and records the path
 * in the shared state; install works only from that recorded path. Tests steer the server through
 * api_status and serve, and replace the system's opener with functions that record what they were
 * given. Commands that are still running need the fake's event loop pumped to move on.
 */
#include "updates/update_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "models/app_fixture.h"
#include "support/loopback_server.h"
#include "support/sha256_text.h"
#include "updates/update_check.h"
#include "updates/update_state.h"

namespace tuvo::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpExchange;
using test::LoopbackServer;

// Sorted because a directory is listed in no fixed order. A folder that does not exist gives an
// empty list through the error code instead of an exception.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) out.push_back(item.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// How the loopback release download answers.
enum class Serve { WithLength, NoLength, Stalled, Tampered };

class UpdateCommands : public test::AppFixture {
 protected:
  void SetUp() override {
    // Both addresses are the loopback server, so a download address it hands out passes the check
    // on where installers are hosted. The two functions stand in for the system: open_failure
    // means the opener could not be started, open_status is the exit status of one that ran.
    state = make_update_state({server.base_url(), server.base_url()}, {[this](const std::string& path) -> Result<int> {
                                                                         opened.push_back(path);
                                                                         if (open_failure) return fail(*open_failure);
                                                                         return open_status;
                                                                       },
                                                                       [this](const std::string& url) -> Status {
                                                                         pages.push_back(url);
                                                                         return {};
                                                                       }});
    shell::AppConfig config;
    config.version = "0.1.1";
    start({{"download_update", {download_update, true}},
           {"cancel_update_download", {cancel_update_download}},
           {"install_update", {install_update}},
           {"open_release_page", {open_release_page}}},
          config, {"chat", "mascot"});
    // The app and the fixture share this state, so tests can look at installer_path and
    // cancel_flag directly.
    app->manage(state);
  }

  // Starts a command without waiting; its answer comes through the future.
  std::future<shell::Answer> begin(const std::string& command) {
    // Shared because the answer may arrive long after this function has returned; the responder
    // keeps the promise alive until then.
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    shell::Invocation invocation;
    invocation.command = command;
    invocation.window_label = "chat";
    invocation.args = Json::object();
    invocation.responder = shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); });
    app->handle_invocation(std::move(invocation));
    return promise->get_future();
  }
  shell::Answer wait(std::future<shell::Answer>& answer) {
    // Polls the future without blocking while the event loop is pumped. Waiting on the future
    // alone would stop the loop on this thread, and with it anything the command has posted there.
    EXPECT_TRUE(fake->pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 20s));
    return answer.get();
  }
  std::vector<Json> progress_events(const std::string& label = "chat") {
    // Events are queued, so the loop is pumped first; otherwise the latest reports could be
    // missed.
    fake->pump();
    std::vector<Json> out;
    for (const auto& e : fake->window(label)->events()) {
      if (e.event == "update:progress") out.push_back(e.payload);
    }
    return out;
  }
  // Command errors arrive as JSON, so an expected message needs its quotes and escapes.
  static std::string text(const std::string& message) { return Json(message).dump(); }

  fs::path updates_dir() const { return data_dir() / "updates"; }
  // Built anew for each request, once the server's port is known. The digest is that of the
  // payload in all modes, so a tampered download cannot match it.
  std::string release_json() const {
    Json asset = {{"name", "tuvo_0.2.0_amd64.deb"},
                  {"size", payload.size()},
                  {"browser_download_url", server.url(kDownloadPath)},
                  {"digest", "sha256:" + test::sha256_of(payload)}};
    return Json({{"tag_name", "v0.2.0"},
                 {"html_url", server.url("/quessa-studio/Tuvo/releases/tag/v0.2.0")},
                 {"assets", Json::array({asset})}})
        .dump();
  }

  static constexpr const char* kDownloadPath = "/quessa-studio/Tuvo/releases/download/v0.2.0/tuvo_0.2.0_amd64.deb";
  // 300,003 bytes: large enough to arrive in several pieces, with a distinct end so that a lost
  // tail would change the digest.
  std::string payload = std::string(300'000, 'd') + "end";
  // Atomic because tests change these while the server's threads read them.
  std::atomic<int> api_status{200};
  std::atomic<Serve> serve{Serve::WithLength};
  LoopbackServer server{[this](HttpExchange& x) {
    if (x.path == "/repos/quessa-studio/Tuvo/releases/latest") {
      if (api_status != 200) return (void)x.respond(api_status, "Gone", "{}");
      return (void)x.respond(200, "OK", release_json());
    }
    if (x.path != kDownloadPath) return (void)x.respond(404, "Not Found", "");
    switch (serve.load()) {
      case Serve::WithLength: x.respond(200, "OK", payload); break;
      // Same length as the real file, so the size gives nothing away and just the digest can tell
      // them apart.
      case Serve::Tampered: x.respond(200, "OK", std::string(payload.size(), 'x')); break;
      case Serve::NoLength:
        x.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        // Sends four chunks, three of 100,000 bytes and a last one of 3. The pause of 150 ms is
        // longer than the 100 ms between reports, so each chunk has a chance to be reported.
        for (size_t at = 0; at < payload.size(); at += 100'000) {
          x.chunk(std::string_view(payload).substr(at, 100'000));
          std::this_thread::sleep_for(150ms);
        }
        // The empty chunk ends the body properly; without it the transfer would look broken off.
        x.send("0\r\n\r\n");
        break;
      case Serve::Stalled:
        // Promises the whole file but sends 1000 bytes, which keeps the download open until it is
        // cancelled.
        x.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n");
        x.send(payload.substr(0, 1000));
        x.stall(20s);
        break;
    }
  }};
  std::shared_ptr<UpdateState> state;
  std::vector<std::string> opened;
  std::vector<std::string> pages;
  std::optional<std::string> open_failure;
  int open_status = 0;
};

TEST_F(UpdateCommands, DownloadsAndVerifiesTheInstallerUnderOurOwnName) {
  fs::create_directories(updates_dir());
  // A file from an earlier run, which the download must clear away. The new one is stored under a
  // fixed name and not the one the release gives it.
  std::ofstream(updates_dir() / "left-over.deb") << "old";
  auto answer = call("download_update");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, "null");
  EXPECT_EQ(folder_names(updates_dir()), std::vector<std::string>{"tuvo-update.deb"});
  EXPECT_EQ(fs::file_size(updates_dir() / "tuvo-update.deb"), payload.size());
  EXPECT_EQ(state->installer_path, updates_dir() / "tuvo-update.deb");
  // The flag exists just while a download runs, and its absence is what lets the next one start.
  EXPECT_FALSE(state->cancel_flag);

  // Every window hears the progress: a first report at once, the last with the full size.
  for (const char* label : {"chat", "mascot"}) {
    auto events = progress_events(label);
    ASSERT_GE(events.size(), 2U) << label;
    EXPECT_EQ(events.front().dump(), Json({{"received", 0}, {"total", payload.size()}}).dump());
    EXPECT_EQ(events.back().dump(), Json({{"received", payload.size()}, {"total", payload.size()}}).dump());
  }
}

TEST_F(UpdateCommands, AServerWithoutALengthReportsAtMostEvery100Ms) {
  serve = Serve::NoLength;
  auto answer = call("download_update");
  ASSERT_TRUE(answer.ok) << answer.body;
  auto events = progress_events();
  ASSERT_GE(events.size(), 3U);
  // Without a length the total stays null until the end; the last report then gives the received
  // count, 300,003, as the total.
  for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i]["total"].is_null()) << events[i].dump();
  EXPECT_LT(events.size(), 8U);  // about one per chunk, never one per piece
  EXPECT_EQ(events.back().dump(), Json({{"received", payload.size()}, {"total", payload.size()}}).dump());
}

TEST_F(UpdateCommands, AnInstallerThatDoesNotMatchItsDigestIsDeleted) {
  serve = Serve::Tampered;
  auto answer = call("download_update");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, text("The downloaded file did not match its checksum, so it was deleted. Please try again."));
  EXPECT_EQ(folder_names(updates_dir()), std::vector<std::string>{});
  // The failed file was never recorded, so there is nothing to install and the opener is not
  // called.
  EXPECT_EQ(call("install_update").body, text("There is no downloaded update to install."));
  EXPECT_TRUE(opened.empty());
}

TEST_F(UpdateCommands, CancelEndsTheDownloadAndASecondOneIsRefusedMeanwhile) {
  EXPECT_EQ(call("cancel_update_download").body, "null");  // nothing running: nothing happens
  serve = Serve::Stalled;
  auto first = begin("download_update");
  // A progress event proves that the first download holds the slot; without this wait the second
  // call could come too early and the refusal would prove nothing.
  ASSERT_TRUE(fake->pump_until([&] { return !progress_events().empty(); }, 10s));
  auto second = call("download_update");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.body, text("The update is already downloading."));
  EXPECT_EQ(call("cancel_update_download").body, "null");
  auto cancelled = wait(first);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.body, text("The download was cancelled."));
  EXPECT_FALSE(state->installer_path);

  // The slot is free again, and the next download starts from zero.
  serve = Serve::WithLength;
  auto again = call("download_update");
  ASSERT_TRUE(again.ok) << again.body;
  EXPECT_EQ(folder_names(updates_dir()), std::vector<std::string>{"tuvo-update.deb"});
}

TEST_F(UpdateCommands, AWithdrawnReleaseOrAnOlderOneIsNotInstalled) {
  ASSERT_TRUE(call("download_update").ok);
  // The release disappears after a good download. The next attempt forgets the recorded path
  // before it asks the server, so even an attempt that finds nothing withdraws the old installer.
  api_status = 404;
  auto answer = call("download_update");
  EXPECT_EQ(answer.body, text("There is no newer version to install."));
  // The earlier installer is no longer offered, though it stays on disk until a check passes.
  EXPECT_EQ(call("install_update").body, text("There is no downloaded update to install."));
  EXPECT_TRUE(fs::exists(updates_dir() / "tuvo-update.deb"));
  api_status = 500;
  EXPECT_EQ(call("download_update").body, text("GitHub answered with an error (HTTP 500)."));
}

TEST_F(UpdateCommands, WithoutADataFolderTheSlotIsGivenBack) {
  {
    // With both variables unset there is no place for a data folder. They come back at the end of
    // this block, so the call after it can succeed, which it would not if the failed one had kept
    // the slot.
    test::ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
    test::ScopedEnv no_home("HOME", nullptr);
    auto answer = call("download_update");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.body.starts_with("\"no app data directory: ")) << answer.body;
  }
  EXPECT_TRUE(call("download_update").ok);
}

TEST_F(UpdateCommands, InstallOpensTheInstallerAndQuitsThroughTheUsualExit) {
  EXPECT_EQ(call("install_update").body, text("There is no downloaded update to install."));
  ASSERT_TRUE(call("download_update").ok);
  // Taken before the call, so the measured time is never shorter than the real delay and the lower
  // bound of 800 ms holds even on a slow machine.
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(call("install_update").body, "null");
  EXPECT_EQ(opened, std::vector<std::string>{(updates_dir() / "tuvo-update.deb").string()});
  std::vector<std::pair<shell::RunEvent::Type, std::optional<int>>> seen;
  // The command has already answered by now; the delayed quit is what ends this loop. It must pass
  // through ExitRequested with code 0 before Exit, so the usual handling on exit still runs.
  const int code =
      shell::run(*app, [&](shell::App&, shell::RunEvent& event) { seen.emplace_back(event.type, event.code); });
  const auto waited = std::chrono::steady_clock::now() - answered;
  EXPECT_EQ(code, 0);
  EXPECT_GE(waited, 800ms);
  EXPECT_LT(waited, 5s);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].first, shell::RunEvent::Type::ExitRequested);
  EXPECT_EQ(seen[0].second, 0);
  EXPECT_EQ(seen[1].first, shell::RunEvent::Type::Exit);
}

TEST_F(UpdateCommands, AFailedInstallDoesNotQuit) {
  ASSERT_TRUE(call("download_update").ok);
  // An opener that ran but returned a non-zero status gets a general message, while one that could
  // not start has its own error passed on.
  open_status = 4;
  EXPECT_EQ(call("install_update").body, text("The system could not open the installer."));
  open_failure = "xdg-open is not installed";
  EXPECT_EQ(call("install_update").body, text("could not open the installer: xdg-open is not installed"));
  // open_failure is still set, yet the answer speaks of the missing file: its presence is checked
  // before the opener is tried.
  fs::remove(updates_dir() / "tuvo-update.deb");
  EXPECT_EQ(call("install_update").body, text("The downloaded update is no longer there. Please download it again."));
  // Longer than the 800 ms after which a successful install quits, so a quit scheduled by mistake
  // would have shown up.
  std::this_thread::sleep_for(900ms);
  fake->pump();
  EXPECT_FALSE(fake->quit_code());
}

TEST_F(UpdateCommands, OnlyPagesOfTuvosReleasesAreOpened) {
  const std::string page = server.url("/quessa-studio/Tuvo/releases/tag/v0.2.0");
  EXPECT_EQ(call("open_release_page", {{"url", page}}).body, "null");
  const std::string refused = text("That is not a page of Tuvo's releases.");
  // The addresses differ from the allowed one in owner, host, letter case or scheme, or carry dot
  // segments, encoded line breaks or a fragment.
  for (const std::string& url :
       {server.url("/someone/Tuvo/releases/tag/v1"), std::string("https://example.com/x"),
        server.url("/Quessa-Studio/Tuvo/releases"), server.url("/quessa-studio/Tuvo/../../someone/else"),
        server.url("/quessa-studio/Tuvo/%2e%2e/%2e%2e/x"), server.url("/quessa-studio/Tuvo/releases%0a"),
        server.url("/quessa-studio/Tuvo/releases/tag/v1%0D%0AHost:evil"),
        server.url("/quessa-studio/Tuvo/releases/tag/v1#../../../someone"), std::string("file:///etc/passwd")}) {
    EXPECT_EQ(call("open_release_page", {{"url", url}}).body, refused) << url;
  }
  // Just the first address reached the opener, so a refusal happens before anything is opened. A
  // call without an address fails as well.
  EXPECT_EQ(pages, std::vector<std::string>{page});
  EXPECT_FALSE(call("open_release_page").ok);
}

}  // namespace
}  // namespace tuvo::updates
