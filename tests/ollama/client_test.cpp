/*
 * Drives the Ollama HTTP client against loopback servers with canned answers and checks the values
 * or the exact error texts that come back. Most tests start a server, build a client on its base
 * URL, make one call and compare the result. The canned answer lives beside the server that sends
 * it, so both last as long as the test's local variable. The last test needs no server and checks
 * how tags are normalized.
 */
#include "ollama/client.h"

#include <gtest/gtest.h>

#include "support/loopback_server.h"

namespace tuvo::ollama {
namespace {

using namespace std::chrono_literals;
using test::HttpExchange;
using test::LoopbackServer;

OllamaClient client_for(const std::string& base) {
  return std::move(create_ollama_client(base).value());
}

// A server that answers every request with one fixed answer.
struct Answering {
  // The handler reads these three through `this` for every request. They are declared before the
  // server so that they exist before it starts and are destroyed after it stops.
  int status;
  std::string reason;
  std::string body;
  LoopbackServer server{[this](HttpExchange& x) { x.respond(status, reason, body); }};
};

TEST(OllamaClient, TrailingSlashesAreDropped) {
  Answering ok{200, "OK", R"({"version":"1"})"};
  auto client = client_for(ok.server.base_url() + "//");
  // Both added slashes must go. If they stayed, the request path would begin with extra slashes
  // instead of being "/api/version".
  EXPECT_EQ(client.base_url, ok.server.base_url());
  ASSERT_TRUE(fetch_ollama_version(client).ok());
  EXPECT_EQ(ok.server.requests()[0].path, "/api/version");
  EXPECT_EQ(ok.server.requests()[0].header("user-agent"), "Tuvo");
}

TEST(OllamaClient, VersionAnswers) {
  struct Case {
    std::string body;
    std::string want;  // the version, or the failure text's start
    bool ok;
  };
  const Case cases[] = {
      {R"({"version":"0.6.2"})", "0.6.2", true},
      {R"({"version":7})", "the answer has no version", false},
      {"{}", "the answer has no version", false},
      {"[]", "the answer has no version", false},
      {R"("0.6.2")", "the answer has no version", false},
      {"<html>hello</html>", "unexpected answer from Ollama: ", false},
  };
  for (const auto& c : cases) {
    Answering server{200, "OK", c.body};
    auto got = fetch_ollama_version(client_for(server.server.base_url()));
    ASSERT_EQ(got.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(got.value(), c.want);
    } else {
      EXPECT_TRUE(got.error().starts_with(c.want)) << c.body << " -> " << got.error();
      // A prefix ending in ": " promises a detail after it, so the error must be longer than the
      // prefix. The detail's wording is left open.
      if (c.want.ends_with(": ")) {
        EXPECT_GT(got.error().size(), c.want.size());
      }
    }
  }
}

TEST(OllamaClient, TagsAnswers) {
  {
    Answering server{200, "OK", "{}"};
    auto got = fetch_tags(client_for(server.server.base_url()));
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->empty());
  }
  {
    // Unknown keys such as "extra" are ignored, and a model without a size counts as 0 bytes,
    // which is also what the JSON for the page shows.
    Answering server{200, "OK", R"({"models":[{"name":"qwen3:8b","size":5},{"name":"llama3"}],"extra":1})"};
    auto got = fetch_tags(client_for(server.server.base_url()));
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].name, "qwen3:8b");
    EXPECT_EQ((*got)[0].size, 5u);
    EXPECT_EQ((*got)[1].size, 0u);
    EXPECT_EQ(local_models_json(*got).dump(), R"([{"name":"qwen3:8b","size":5},{"name":"llama3","size":0}])");
  }
  // One bad entry fails the whole list: a missing name, an object in place of the array, a
  // negative size or a fractional one.
  for (std::string body : {R"({"models":[{"size":1}]})", R"({"models":{}})", R"({"models":[{"name":"a","size":-1}]})",
                           R"({"models":[{"name":"a","size":1.5}]})", "not json"}) {
    Answering server{200, "OK", body};
    auto got = fetch_tags(client_for(server.server.base_url()));
    ASSERT_FALSE(got.ok()) << body;
    EXPECT_TRUE(got.error().starts_with("unexpected answer from Ollama: ")) << got.error();
  }
}

TEST(OllamaClient, StatusAndConnectionFailures) {
  Answering missing{404, "Not Found", "404 page not found"};
  auto got = fetch_tags(client_for(missing.server.base_url()));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "HTTP status client error (404 Not Found) for url (" + missing.server.url("/api/tags") + ")");

  Answering broken{500, "Internal Server Error", ""};
  auto version = fetch_ollama_version(client_for(broken.server.base_url()));
  EXPECT_EQ(version.error(),
            "HTTP status server error (500 Internal Server Error) for url (" + broken.server.url("/api/version") + ")");

  const std::string refused = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  EXPECT_EQ(fetch_tags(client_for(refused)).error(), "error sending request for url (" + refused + "/api/tags)");
}

TEST(OllamaClient, QuickClientLimitsTheHeadAndTheBodyToFiveSecondsEach) {
  // Both stalls outlast the 9 s upper bound, so only the client's own limit can end the calls in
  // time.
  LoopbackServer silent([](HttpExchange& x) { x.stall(20s); });
  LoopbackServer trickle([](HttpExchange& x) {
    // The head arrives at once and promises 100 bytes, but only 6 follow. This leaves the body's
    // limit to expire, and the error speaks of decoding instead of sending.
    x.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"vers");
    x.stall(20s);
  });
  auto start = std::chrono::steady_clock::now();
  auto head = fetch_ollama_version(client_for(silent.base_url()));
  auto head_time = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(head.error(), "error sending request for url (" + silent.url("/api/version") + ")");
  EXPECT_GE(head_time, 4900ms);
  EXPECT_LT(head_time, 9s);

  start = std::chrono::steady_clock::now();
  auto body = fetch_ollama_version(client_for(trickle.base_url()));
  auto body_time = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(body.error(), "error decoding response body for url (" + trickle.url("/api/version") + ")");
  EXPECT_GE(body_time, 4900ms);
  EXPECT_LT(body_time, 9s);
}

TEST(NormalizeTag, Table) {
  // Outer white space goes, U+3000 included, and ":latest" is added only when there is no colon.
  // Only ASCII letters are lowered: "Ünï:Tag" keeps its Ü but gets "tag".
  const std::pair<std::string, std::string> cases[] = {
      {"qwen3:8b", "qwen3:8b"}, {"  QWEN3:8B\t", "qwen3:8b"}, {"qwen3", "qwen3:latest"}, {"", ":latest"},
      {" \u3000 ", ":latest"},  {"Ünï:Tag", "Ünï:tag"},       {"a:B:c", "a:b:c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_tag(in), want) << in;
}

}  // namespace
}  // namespace tuvo::ollama
