/*
 * Drives pull_model against a loopback HTTP server whose handler scripts the answer, down to where
 * the bytes are cut, when they stall and how the connection ends. A typical test builds a handler,
 * starts a server on it and lets a Pull run the download, which gathers the relayed events and
 * hands back the final status. Both are then checked: the events tell what was relayed before the
 * end, the status how that end was judged. The line splitter and the line parser under pull_model
 * are also tested directly, without a network.
 */
#include "ollama/pull.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/loopback_server.h"

namespace tuvo::ollama {
namespace {

using namespace std::chrono_literals;
using test::HttpExchange;
using test::LoopbackServer;

// Streams `body` as a chunked NDJSON answer, `split` bytes per chunk.
LoopbackServer::Handler stream(std::string body, size_t split = 1 << 20, int status = 200) {
  // Captured by value: the handler runs on requests that come after stream has returned, so
  // references to its parameters would dangle.
  return [=](HttpExchange& x) {
    x.send("HTTP/1.1 " + std::to_string(status) +
           " OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n");
    // An empty body skips this loop and sends the end marker alone. The last chunk may be shorter
    // than `split`, since substr stops at the end of the string.
    for (size_t i = 0; i < body.size(); i += split) {
      x.chunk(body.substr(i, split));
      // The pause makes it likely that the client reads the chunks one by one, so that a line
      // really is cut between two reads.
      std::this_thread::sleep_for(1ms);
    }
    // The zero-length chunk ends a chunked body. Without it the client would see a broken transfer
    // instead of a complete answer.
    x.send("0\r\n\r\n");
  };
}

// One download and what it reported. Events pile up across runs, so the tests use a fresh Pull
// wherever they count or compare them. The cancel flag is atomic because another thread may set it
// while run blocks.
struct Pull {
  std::vector<Json> events;
  std::atomic<bool> cancel{false};
  Status run(const std::string& base, const std::string& tag = "qwen3:8b") {
    return pull_model(base, tag, cancel, [this](const Json& payload) { events.push_back(payload); });
  }
};

// Seven lines that give five events: the text that is not JSON and the blank line are dropped
// without ending the pull, while the array still counts as an event.
const std::string kProgress = R"({"status":"pulling manifest"})"
                              "\n"
                              R"({"status":"pulling abc","digest":"sha256:abc","total":100,"completed":40})"
                              "\n"
                              "not json at all\n"
                              "\n"
                              R"({"status":"pulling abc","total":-1,"completed":1.5})"
                              "\n"
                              "[1,2]\n"
                              R"({"status":"success"})"
                              "\n";

TEST(PullModel, SendsTheRequestAndRelaysEveryLine) {
  LoopbackServer server(stream(kProgress));
  Pull pull;
  ASSERT_TRUE(pull.run(server.base_url()).ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/pull");
  // Compared as text, so the order of the fields and the absence of spaces count as well.
  EXPECT_EQ(seen[0].body, R"({"model":"qwen3:8b","stream":true})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  std::vector<std::string> dumped;
  for (const auto& e : pull.events) dumped.push_back(e.dump());
  // The relayed payload is rebuilt, not passed through: the digest is gone and the three fields
  // come in a fixed order. Numbers that are no whole non-negative count, here -1 and 1.5, turn
  // into null. The array [1,2] has no status to read and so gives an empty one.
  EXPECT_EQ(dumped, (std::vector<std::string>{
                        R"({"status":"pulling manifest","completed":null,"total":null})",
                        R"({"status":"pulling abc","completed":40,"total":100})",
                        R"({"status":"pulling abc","completed":null,"total":null})",
                        R"({"status":"","completed":null,"total":null})",
                        R"({"status":"success","completed":null,"total":null})",
                    }));
}

TEST(PullModel, SplitLinesGiveTheSameEvents) {
  LoopbackServer whole(stream(kProgress));
  Pull reference;
  ASSERT_TRUE(reference.run(whole.base_url()).ok());
  // One byte per chunk cuts the stream at every possible place; 3 and 17 leave pieces in which a
  // chunk can hold the end of one line and the start of the next.
  for (size_t split : {1u, 3u, 17u}) {
    LoopbackServer server(stream(kProgress, split));
    Pull pull;
    ASSERT_TRUE(pull.run(server.base_url()).ok()) << split;
    EXPECT_EQ(pull.events, reference.events) << split;
  }
}

// The success line ends with the body, not with a line feed. If the rest after the last line feed
// were thrown away, this pull would end as one without success.
TEST(PullModel, LastLineWithoutLineFeedCounts) {
  LoopbackServer server(stream(R"({"status":"pulling"})"
                               "\n"
                               R"({"status":"success"})"));
  Pull pull;
  EXPECT_TRUE(pull.run(server.base_url()).ok());
  EXPECT_EQ(pull.events.size(), 2u);
}

TEST(PullModel, FailureTexts) {
  // `want` is the start of the expected error text, and an empty one means that the pull must
  // succeed. `events` counts what was relayed before the end.
  struct Case {
    const char* label;
    LoopbackServer::Handler handler;
    std::string want;
    size_t events;
  };
  std::vector<Case> cases;
  cases.push_back({"no success",
                   stream(R"({"status":"pulling"})"
                          "\n"),
                   "Cannot reach Ollama: the download ended before Ollama reported success", 1});
  // An error line ends the pull at once: the success line after it neither rescues the result nor
  // becomes an event, so the count stays at 1.
  cases.push_back({"error line",
                   stream(R"({"status":"pulling"})"
                          "\n"
                          R"({"error":"disk full"})"
                          "\n"
                          R"({"status":"success"})"
                          "\n"),
                   "Ollama could not download the model: disk full", 1});
  // An error that is not a string is no failure. The line is relayed like another progress line,
  // and with the success line that makes 2 events.
  cases.push_back({"error not text",
                   stream(R"({"error":5})"
                          "\n"
                          R"({"status":"success"})"
                          "\n"),
                   "", 2});
  // The body is not JSON, so the text falls back on the status code. Nothing in the body of a
  // failed request is relayed.
  cases.push_back({"404 without error", [](HttpExchange& x) { x.respond(404, "Not Found", "404 page not found"); },
                   "Ollama could not download the model: HTTP 404", 0});
  // When the body does carry an error text, it takes the place of the status code.
  cases.push_back({"500 with error",
                   [](HttpExchange& x) {
                     x.respond(500, "Internal Server Error", R"({"error":"pull model manifest: file does not exist"})");
                   },
                   "Ollama could not download the model: pull model manifest: file does not exist", 0});
  cases.push_back({"reset",
                   [](HttpExchange& x) {
                     x.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                     x.chunk(R"({"status":"pulling"})"
                             "\n");
                     // Gives the client time to read the first line. A reset can discard bytes
                     // that were not read yet, and the event count would then be 0.
                     std::this_thread::sleep_for(50ms);
                     x.reset();
                   },
                   "Cannot reach Ollama: the connection broke: ", 1});
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A server and a Pull of its own for each case, so that no event or request carries over to
    // the next one.
    LoopbackServer server(c.handler);
    Pull pull;
    auto result = pull.run(server.base_url());
    if (c.want.empty()) {
      EXPECT_TRUE(result.ok());
    } else {
      ASSERT_FALSE(result.ok());
      // Compared by its start because the reset case leaves open what follows "the connection
      // broke: ".
      EXPECT_TRUE(result.error().starts_with(c.want)) << result.error();
    }
    EXPECT_EQ(pull.events.size(), c.events);
  }
  // Nothing listens on this port, so the connection itself fails and there is no HTTP answer to
  // judge. The text must name the full address, path included.
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  Pull pull;
  EXPECT_EQ(pull.run(refused).error(), "Cannot reach Ollama: error sending request for url (" + refused + "/api/pull)");
}

// The server goes silent for 20 s after one line and the flag is set after 300 ms. Returning
// within 2 s shows that the flag is looked at while no bytes arrive, not just when a line comes
// in.
TEST(PullModel, CancelDuringAStall) {
  LoopbackServer server([](HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    x.chunk(R"({"status":"pulling"})"
            "\n");
    x.stall(20s);
  });
  Pull pull;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    pull.cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  auto result = pull.run(server.base_url());
  // Joined before the checks, since destroying a thread that is still joinable ends the whole
  // program.
  canceller.join();
  EXPECT_EQ(result.error(), "The download was cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(PullModel, AServerQuietForMinutesIsWaitedFor) {
  // The head and one line, fewer bytes than a minute at 1 byte/s, then a silence past a minute,
  // as from a server verifying a large model on a slow disk.
  LoopbackServer server([](HttpExchange& x) {
    // Neither a length nor chunked encoding is announced, so the body lasts until the connection
    // closes, and that close must count as a regular end.
    x.send("HTTP/1.1 200 OK\r\n\r\n");
    x.send(R"({"status":"verifying sha256 digest"})"
           "\n");
    x.stall(62s);
    x.send(R"({"status":"writing manifest"})"
           "\n"
           R"({"status":"success"})"
           "\n");
  });
  Pull pull;
  auto result = pull.run(server.base_url());
  EXPECT_TRUE(result.ok()) << result.error();
  // One event from before the silence and two from after it, so the connection was kept and not
  // opened anew.
  EXPECT_EQ(pull.events.size(), 3u);
}

TEST(PullModel, AnEndlessLineIsDroppedWithBoundedMemory) {
  LineSplitter splitter;
  std::vector<std::optional<std::string>> lines;
  auto collect = [&](std::optional<std::string_view> line) {
    // The text is copied because the view need not stay valid after the callback. An empty
    // optional stands for a line that was dropped for its length.
    lines.emplace_back(line ? std::optional<std::string>(std::string(*line)) : std::nullopt);
    return true;
  };
  const std::string block(16'384, 'x');
  for (int i = 0; i < 200; ++i) {  // 3.2 MiB without a line feed
    splitter.feed(block, collect);
    // Checked after every block, so the limit must hold all along and not just at the end.
    ASSERT_LE(splitter.pending_size(), kMaxPullLine);
  }
  // "tail" still belongs to the endless line. Its line feed closes that line, which is reported
  // once as dropped, and the next line must come out whole.
  splitter.feed("tail\n{\"status\":\"success\"}\n", collect);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::nullopt);
  EXPECT_EQ(lines[1], R"({"status":"success"})");

  // The same over HTTP: 3 MiB without a line feed, sent in blocks of 16 KiB. The dropped line
  // gives no event and does not fail the pull, so success is the single event.
  std::string body(3u << 20, 'y');
  body += "\n{\"status\":\"success\"}\n";
  LoopbackServer server(stream(body, 16'384));
  Pull pull;
  EXPECT_TRUE(pull.run(server.base_url()).ok());
  EXPECT_EQ(pull.events.size(), 1u);
}

// A trailing carriage return counts as white space, so lines ending in CR LF parse too. The byte
// 0xff cannot occur in UTF-8, which makes that line bad, as does JSON that breaks off.
TEST(ParsePullLine, Kinds) {
  EXPECT_TRUE(std::holds_alternative<BlankLine>(parse_pull_line(" \t\r")));
  EXPECT_TRUE(std::holds_alternative<BadLine>(parse_pull_line("\xff{}")));
  EXPECT_TRUE(std::holds_alternative<BadLine>(parse_pull_line("{")));
  EXPECT_TRUE(std::holds_alternative<Json>(parse_pull_line(" {\"a\":1}\r")));
}

}  // namespace
}  // namespace tuvo::ollama
