/*
 * Drives the HTTP client against loopback servers whose handlers script a reply, a stall or a
 * redirect, and checks both what the client returns and what the server recorded. fetch collects a
 * whole body, while stream hands the head and the body pieces to callbacks, and the head callback
 * can end the transfer by returning false. Failures come back as values whose kind tells where the
 * exchange ended, such as Send before a response head and Decode or Body after it. The proxy
 * variable and the test routes are process-wide, so the tests that set them also clear them.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "http/test_routes.h"
#include "support/loopback_server.h"

namespace tuvo::http {
namespace {

using namespace std::chrono_literals;
using test::HttpExchange;
using test::LoopbackServer;

// Without an argument the client has default options, so a test names only the option it is about.
Client make_client(ClientOptions options = {}) {
  return std::move(Client::create(std::move(options)).value());
}

TEST(HttpClient, SendsMethodHeadersBodyAndUserAgent) {
  LoopbackServer server([](HttpExchange& x) { x.respond(200, "OK", "hello"); });
  auto client = make_client({.user_agent = "Tuvo-test"});
  Request request{.method = "POST",
                  .url = server.url("/echo"),
                  .headers = {{"Content-Type", "application/json"}},
                  .body = R"({"a":1})"};
  auto response = client.fetch(request);
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, "hello");
  // The five bytes of "hello" give the length.
  EXPECT_EQ(*response->head.header("Content-Length"), "5");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/echo");
  // The lookup uses lower case although the request wrote Content-Type, so these checks don't
  // depend on the case sent.
  EXPECT_EQ(seen[0].header("user-agent"), "Tuvo-test");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
}

TEST(HttpClient, AProxyRefusingTheTunnelIsNoAnswerOfTheServer) {
  LoopbackServer proxy([](HttpExchange& x) { x.respond(403, "Forbidden", ""); });
  ::setenv("https_proxy", proxy.base_url().c_str(), 1);
  // The proxy variable is set before the client is made and cleared only after the transfer, so it
  // is in force whichever of the two steps reads it.
  auto client = make_client();
  bool head_seen = false;
  auto result = client.stream(
      {.url = "https://releases.example.invalid/latest"},
      [&](const ResponseHead&) {
        // The proxy's 403 must not arrive here, or a caller would take it for the answer of the
        // https server.
        head_seen = true;
        return true;
      },
      [](std::string_view) { return true; });
  ::unsetenv("https_proxy");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::Send);
  EXPECT_FALSE(head_seen);
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  // A CONNECT names host and port instead of a path; 443 is the https default, as the address
  // gives no port.
  EXPECT_EQ(seen[0].path, "releases.example.invalid:443");
}

TEST(HttpClient, StatusErrorTexts) {
  EXPECT_EQ(status_error(404, "http://h/x"), "HTTP status client error (404 Not Found) for url (http://h/x)");
  EXPECT_EQ(status_error(503, "http://h/x"), "HTTP status server error (503 Service Unavailable) for url (http://h/x)");
  // Success and redirect codes yield no text, so a 302 that isn't followed counts as an ordinary
  // response.
  EXPECT_EQ(status_error(200, "http://h/x"), std::nullopt);
  EXPECT_EQ(status_error(302, "http://h/x"), std::nullopt);
}

TEST(HttpClient, RefusedConnectionNamesTheUrlOnly) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/api/tags";
  auto response = make_client().fetch({.url = url});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind, ErrorKind::Send);
  // The whole message is compared, so a connection detail added to it would fail here; such detail
  // has its own field, cause.
  EXPECT_EQ(response.error().message, "error sending request for url (" + url + ")");
}

TEST(HttpClient, RequestTimeoutCoversTheHeadAndThenTheBody) {
  LoopbackServer silent([](HttpExchange& x) { x.stall(5s); });
  LoopbackServer slow_body([](HttpExchange& x) {
    // Two of the ten promised bytes arrive, so the head is complete and the timeout strikes within
    // the body.
    x.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    x.stall(5s);
  });
  // 300 ms is far below the 5 s stalls, so the client gives up first in both cases.
  auto client = make_client({.request_timeout = 300ms});
  auto head = client.fetch({.url = silent.url("/v")});
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().kind, ErrorKind::Send);
  EXPECT_TRUE(head.error().timed_out);
  auto body = client.fetch({.url = slow_body.url("/v")});
  ASSERT_FALSE(body.ok());
  // The same timeout is reported as Decode here because fetch already had the head and was
  // collecting the body.
  EXPECT_EQ(body.error().kind, ErrorKind::Decode);
  EXPECT_EQ(body.error().message, "error decoding response body for url (" + slow_body.url("/v") + ")");
}

TEST(HttpClient, WholeBodyReadsAreCapped) {
  LoopbackServer server([](HttpExchange& x) { x.respond(200, "OK", std::string(10'000, 'x')); });
  // The body has 10,000 bytes against a cap of 4,096; the result is an error, not a shortened
  // body.
  auto response = make_client().fetch({.url = server.url("/big")}, 4096);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind, ErrorKind::Decode);
}

TEST(HttpClient, CancelIsSeenDuringAStall) {
  LoopbackServer server([](HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    x.chunk("first");
    x.stall(20s);
  });
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // By then the server has gone quiet for 20 s, so the flag must be noticed without new data
    // arriving.
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  std::string got;
  auto result =
      make_client().stream({.url = server.url("/s"), .cancel = &cancel}, nullptr, [&](std::string_view piece) {
        got.append(piece);
        return true;
      });
  // Join before the assertions: a failing ASSERT returns from the test, and destroying a joinable
  // thread ends the process.
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(got, "first");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(HttpClient, StalledTransferIsARetryableInterruption) {
  LoopbackServer server([](HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    x.stall(10s);
  });
  // Only 3 of 100 bytes come before the silence, which outlasts the 400 ms window. Both handlers
  // may be null, and the kind is Body because stream, unlike fetch, collects nothing.
  auto result = make_client({.stall_window = 400ms}).stream({.url = server.url("/s")}, nullptr, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().stalled);
  EXPECT_TRUE(result.error().interrupted());
  EXPECT_EQ(result.error().kind, ErrorKind::Body);
}

TEST(HttpClient, HandlersCanStopTheTransfer) {
  LoopbackServer server([](HttpExchange& x) { x.respond(500, "Internal Server Error", "nope"); });
  int heads = 0;
  auto result = make_client().stream(
      {.url = server.url("/x")},
      [&](const ResponseHead& head) {
        ++heads;
        // An error status still reaches the head handler as a normal head; it is the false below
        // that turns the result into Stopped.
        EXPECT_EQ(head.status, 500);
        EXPECT_EQ(head.reason, "Internal Server Error");
        return false;
      },
      nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::Stopped);
  EXPECT_EQ(heads, 1);
}

TEST(HttpClient, RedirectsAreOffUnlessAskedForAndBounded) {
  std::unique_ptr<LoopbackServer> server;
  server = std::make_unique<LoopbackServer>([&](HttpExchange& x) {
    if (x.path == "/final") {
      x.respond(200, "OK", "done");
      return;
    }
    // Skips the five characters of "/hop/", so "/hop/9" gives 9 and leads to "/hop/8"; hop 0 leads
    // to "/final".
    int hop = std::stoi(x.path.substr(5));  // "/hop/N"
    std::string next = hop == 0 ? "/final" : "/hop/" + std::to_string(hop - 1);
    x.respond(302, "Found", "", {"Location: " + next});
  });
  auto plain = make_client().fetch({.url = server->url("/hop/0")});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->head.status, 302);

  auto following = make_client({.follow_redirects = true});
  // Nine redirects lead from hop 9 to hop 0 and one more to "/final", which makes ten, the most
  // that is followed.
  auto ten = following.fetch({.url = server->url("/hop/9")});
  ASSERT_TRUE(ten.ok()) << ten.error().message;
  EXPECT_EQ(ten->body, "done");
  // After redirects the head carries the final address, not the requested one.
  EXPECT_EQ(ten->head.url, server->url("/final"));

  // Starting one hop higher needs eleven redirects, which is over the limit.
  auto eleven = following.fetch({.url = server->url("/hop/10")});
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().kind, ErrorKind::Redirect);
}

TEST(HttpClient, RedirectToAnotherSchemeIsRefused) {
  LoopbackServer server([](HttpExchange& x) { x.respond(302, "Found", "", {"Location: ftp://127.0.0.1/x"}); });
  // Following is switched on, so the refusal comes from the ftp scheme and not from the default
  // setting.
  auto result = make_client({.follow_redirects = true}).fetch({.url = server.url("/r")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::Redirect);
}

// The end-to-end tests' routes send a named host to a loopback stand-in, the address unchanged.
TEST(HttpClientTestRoutes, ConnectToRulesReachTheStandIn) {
  LoopbackServer server([](HttpExchange& x) { x.respond(200, "OK", "stand-in"); });
  // The rule reads as name, port, then the host and port to connect to instead.
  set_test_routes({.connect_to = {"downloads.tuvo.invalid:80:127.0.0.1:" + std::to_string(server.port())}});
  auto routed = make_client().fetch({.url = "http://downloads.tuvo.invalid/models/a.tar.bz2"});
  // Cleared before the first ASSERT, which could otherwise leave the test early with the routes
  // still set for later tests.
  set_test_routes({});
  ASSERT_TRUE(routed.ok()) << routed.error().message << " " << routed.error().cause;
  EXPECT_EQ(routed->body, "stand-in");
  ASSERT_EQ(server.requests().size(), 1u);
  // Only the connection is rerouted: the Host header and the path remain those of the requested
  // address.
  EXPECT_EQ(server.requests()[0].header("host"), "downloads.tuvo.invalid");
  EXPECT_EQ(server.requests()[0].path, "/models/a.tar.bz2");

  // Without routes the name is looked up as it is, and nothing reaches the stand-in.
  auto direct = make_client({.connect_timeout = 500ms}).fetch({.url = "http://downloads.tuvo.invalid/x"});
  // Names under .invalid are reserved and never resolve, so the lookup fails without the route.
  EXPECT_FALSE(direct.ok());
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tuvo::http
