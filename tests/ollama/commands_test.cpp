/*
 * Runs the Ollama commands the way a page would, through the app's command dispatch on a fake
 * shell backend, with loopback servers in place of Ollama and the releases API. Each test first
 * calls start_app, which builds the state, registers it with the app and opens the way for calls
 * from the "chat" window. The state is shared between the test and the app, so a test can change
 * its candidates or installer sites between calls and inspect it afterwards. Answers are compared
 * as serialized JSON, which is why expected error texts are wrapped in Json and dumped.
 */
#include "ollama/commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/dispatch.h"
#include "ollama/state.h"
#include "shell/fake/fake_backend.h"
#include "support/fake_app.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tuvo::ollama {
namespace {

using namespace std::chrono_literals;
using shell::fake::FakeBackend;
using test::HttpExchange;
using test::LoopbackServer;

class OllamaCommands : public ::testing::Test {
 protected:
  void start_app(const std::string& base_url) {
    auto made = make_ollama_state(base_url);
    ASSERT_TRUE(made.ok());
    state = made.value();
    // No candidate paths by default, so an Ollama installed on the machine running the tests
    // cannot change the results.
    state->start.candidates = [] { return std::vector<std::filesystem::path>{}; };
    auto built = test::build_fake_app(
        [this](auto& b) {
          b.invoke_handler(commands::dispatch_command);
          b.manage(state);
        },
        {"chat"});
    ASSERT_TRUE(built.ok()) << built.error();
    fake = built->fake;
    app = std::move(built->app);
  }
  shell::Answer call(const std::string& command, Json args = Json::object()) {
    return fake->invoke("chat", command, std::move(args), 20s);
  }

  FakeBackend* fake = nullptr;
  // Declared before the app so that the test's own reference is still held while the app is torn
  // down.
  std::shared_ptr<OllamaState> state;
  std::unique_ptr<shell::App> app;
};

TEST_F(OllamaCommands, StatusHasAndList) {
  LoopbackServer server([](HttpExchange& x) {
    if (x.path == "/api/version") return (void)x.respond(200, "OK", R"({"version":"0.6.2"})");
    x.respond(200, "OK", R"({"models":[{"name":" Qwen3:8B ","size":7},{"name":"llama3:latest"}]})");
  });
  start_app(server.base_url());
  EXPECT_EQ(call("ollama_status").body, R"({"state":"running","version":"0.6.2"})");
  // Both sides are normalized before comparing: " Qwen3:8B " matches "qwen3:8b", and "llama3"
  // becomes "llama3:latest". "qwen3" becomes "qwen3:latest", which is not listed. The list command
  // still returns the names untouched.
  EXPECT_EQ(call("ollama_has", {{"tag", "qwen3:8b"}}).body, "true");
  EXPECT_EQ(call("ollama_has", {{"tag", "llama3"}}).body, "true");
  EXPECT_EQ(call("ollama_has", {{"tag", "qwen3"}}).body, "false");
  EXPECT_EQ(call("ollama_list").body, R"([{"name":" Qwen3:8B ","size":7},{"name":"llama3:latest","size":0}])");
}

TEST_F(OllamaCommands, StoppedServer) {
  const std::string base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  start_app(base);
  EXPECT_EQ(call("ollama_status").body, R"({"state":"missing"})");
  // "/" exists, so it is reported as installed, but it is a directory and cannot be executed, so
  // the later start must fail.
  state->start.candidates = [] { return std::vector<std::filesystem::path>{"/"}; };
  EXPECT_EQ(call("ollama_status").body, R"({"state":"installed","path":"/"})");
  auto has = call("ollama_has", {{"tag", "x"}});
  EXPECT_FALSE(has.ok);
  EXPECT_EQ(has.body, Json("error sending request for url (" + base + "/api/tags)").dump());
  auto start = call("ollama_start");
  EXPECT_FALSE(start.ok);
  EXPECT_TRUE(start.body.starts_with(R"("could not start Ollama: )")) << start.body;
}

TEST_F(OllamaCommands, PullRelaysEventsRefusesDuplicatesAndCancels) {
  LoopbackServer server([&](HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // One progress line and then silence, with no closing chunk: the pull stays open long enough
    // to be duplicated and cancelled.
    x.chunk(R"({"status":"pulling","completed":1,"total":2})"
            "\n");
    x.stall(20s);
  });
  start_app(server.base_url());
  // The first pull is answered on its own; only this thread pumps the main queue.
  std::promise<shell::Answer> first_answer;
  // Built by hand because call() returns only with the answer, and this pull is not answered until
  // it is cancelled further down.
  shell::Invocation pull;
  pull.command = "ollama_pull";
  pull.window_label = "chat";
  pull.args = {{"tag", "qwen3:8b"}};
  pull.responder = shell::Responder([&](shell::Answer answer) { first_answer.set_value(std::move(answer)); });
  app->handle_invocation(std::move(pull));
  // The first event shows that the pull is under way. Without this wait the second request could
  // arrive before the first one is registered and would not be a duplicate.
  ASSERT_TRUE(fake->pump_until([&] { return !fake->window("chat")->events().empty(); }));
  auto second = call("ollama_pull", {{"tag", "qwen3:8b"}});
  EXPECT_EQ(second.body, Json("'qwen3:8b' is already downloading").dump());
  // Cancelling answers null even when nothing matches. Pulls are keyed by the tag as given, so
  // this one leaves the download running.
  EXPECT_EQ(call("ollama_cancel_pull", {{"tag", "QWEN3:8b"}}).body, "null");  // another key
  EXPECT_EQ(call("ollama_cancel_pull", {{"tag", "qwen3:8b"}}).body, "null");
  auto future = first_answer.get_future();
  ASSERT_TRUE(fake->pump_until([&] { return future.wait_for(0ms) == std::future_status::ready; }));
  auto first = future.get();
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.body, Json("The download was cancelled.").dump());
  fake->pump();
  const auto& events = fake->window("chat")->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].event, "ollama:pull");
  EXPECT_EQ(events[0].payload.dump(), R"({"status":"pulling","completed":1,"total":2})");
  // The pulls map is shared with the pull's own work, so it is read under its mutex. It must be
  // empty, or a later pull of the same tag would be refused as a duplicate.
  std::lock_guard lock(state->pulls_mutex);
  EXPECT_TRUE(state->pulls.empty());
}

TEST_F(OllamaCommands, InstallAsksForConsentAndAChecksum) {
  // A release whose archive lists no digest: refused before anything is downloaded.
  LoopbackServer api([](HttpExchange& x) {
    if (x.path != "/repos/ollama/ollama/releases/latest") return (void)x.respond(404, "Not Found", "");
    // Both archives have a null digest, so the refusal is the same on amd64 and arm64. The arm64
    // address "u" is no valid download either, yet the expected answer names the checksum, so that
    // check comes first.
    x.respond(200, "OK",
              R"({"tag_name":"v0.9.0","html_url":"x","assets":[{"name":"ollama-linux-amd64.tgz","size":1,)"
              R"("browser_download_url":"http://127.0.0.1/ollama/ollama/releases/download/v0.9.0/a","digest":null},)"
              R"({"name":"ollama-linux-arm64.tgz","browser_download_url":"u","digest":null}]})");
  });
  test::TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  start_app("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
  state->installer.sites = {api.base_url(), api.base_url()};
  auto refused = call("ollama_install", {{"consent", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, Json("Installing Ollama needs your permission first.").dump());
  auto missing = call("ollama_install");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.body.find("missing field `consent`"), std::string::npos) << missing.body;
  auto unverifiable = call("ollama_install", {{"consent", true}});
  EXPECT_FALSE(unverifiable.ok);
  EXPECT_EQ(unverifiable.body, Json("The downloaded installer did not pass the security check (the archive has no "
                                    "checksum to verify it with), so it was not installed.")
                                   .dump());
  // Only the call with consent reached the network, and it stopped after the release listing. The
  // refused call and the one without the argument sent nothing.
  EXPECT_EQ(api.requests().size(), 1U);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tuvo::ollama
