// The back end against the stand-in model server script (tests/support/model_server.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include "ollama/client.h"
#include "ollama/pull.h"
#include "platform/process.h"

namespace tuvo::ollama {
namespace {

// Starts the script as a child process for each test, learns its port and connects a client to it.
// A test may then post the answers it wants through script before it calls the code under test.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("TUVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "TUVO_SOURCE_DIR must name the source tree (ctest sets it)";
    platform::ProcessOptions options;
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The script
    // prints the port it got, which is why its output is captured.
    options.argv = {"/usr/bin/python3", std::string(source) + "/tests/support/model_server.py", "--port", "0"};
    options.capture_stdout = true;
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    server.emplace(std::move(child.value()));
    // Read byte by byte up to the line feed. The read blocks until the script prints, so it also
    // waits for the start; if the script dies first, the read returns 0, the line stays empty and
    // the check below fails.
    std::string line;
    char c;
    while (::read(server->stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
    ASSERT_FALSE(line.empty());
    base = "http://127.0.0.1:" + line;
    auto made = create_ollama_client(base);
    ASSERT_TRUE(made.ok());
    client.emplace(std::move(made.value()));
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no child yet. The wait after the
    // signal reaps the child.
    if (server) {
      server->kill(SIGTERM);
      server->wait();
    }
  }
  void script(const Json& body) {
    http::Request request{.method = "POST",
                          .url = base + "/__ollama",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = body.dump()};
    ASSERT_TRUE(client->quick.fetch(request).ok());
  }
  Status pull(std::vector<Json>& events) {
    std::atomic<bool> cancel{false};
    return pull_model(base, "qwen3:8b", cancel, [&](const Json& e) { events.push_back(e); });
  }

  std::optional<platform::ChildProcess> server;
  std::string base;
  std::optional<OllamaClient> client;
};

TEST_F(StandIn, VersionTagsAndADefaultPull) {
  EXPECT_EQ(fetch_ollama_version(*client).value(), "0.0.0-standin");
  EXPECT_TRUE(fetch_tags(*client).value().empty());
  std::vector<Json> events;
  ASSERT_TRUE(pull(events).ok());
  ASSERT_EQ(events.size(), 4u);
  // The second of the four events is the one with numbers, so it shows that they come through.
  EXPECT_EQ(events[1].dump(), R"({"status":"pulling layer","completed":40,"total":100})");
}

TEST_F(StandIn, ScriptedAnswers) {
  // Three failures in one script: a version answer that is HTML, a 404 for the tags, and a pull
  // that is cut every 3 bytes and ends in a reset halfway through its second line.
  script({{"version", {{"kind", "raw"}, {"body", "<html></html>"}, {"content_type", "text/html"}}},
          {"tags", {{"kind", "status"}, {"status", 404}, {"body", "nope"}}},
          {"pull",
           {{"kind", "ndjson"},
            {"split", 3},
            {"end", "reset"},
            {"lines", {R"({"status":"pulling"})", R"({"status":"half)"}}}}});
  EXPECT_TRUE(fetch_ollama_version(*client).error().starts_with("unexpected answer from Ollama: "));
  EXPECT_EQ(fetch_tags(*client).error(), "HTTP status client error (404 Not Found) for url (" + base + "/api/tags)");
  std::vector<Json> events;
  auto result = pull(events);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Cannot reach Ollama: ")) << result.error();
  // The half line before the reset must not be relayed, which leaves the one complete line.
  EXPECT_EQ(events.size(), 1u);

  script({{"pull",
           {{"kind", "ndjson"}, {"split", 5}, {"lines", {R"({"status":"pulling"})", R"({"error":"no space"})", ""}}}}});
  // The helper appends, so the events of the first pull are removed before the second.
  events.clear();
  EXPECT_EQ(pull(events).error(), "Ollama could not download the model: no space");
}

}  // namespace
}  // namespace tuvo::ollama
