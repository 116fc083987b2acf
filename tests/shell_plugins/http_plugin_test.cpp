#include "shell/plugins/http_plugin.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/format.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"
#include "support/loopback_server.h"

namespace tuvo::shell {
namespace {

using namespace std::chrono_literals;
using test::HttpExchange;
using test::LoopbackServer;

const std::set<std::string> kHttpCommands = {"plugin:http|fetch", "plugin:http|fetch_send",
                                             "plugin:http|fetch_read_body", "plugin:http|fetch_cancel",
                                             "plugin:http|fetch_cancel_body"};

struct HttpPluginFixture {
  explicit HttpPluginFixture(int port) {
    auto backend = std::make_unique<fake::FakeBackend>();
    fake = backend.get();
    AppConfig config;
    config.capabilities["chat"] = kHttpCommands;
    AppBuilder builder(config, std::move(backend));
    builder.plugin(std::make_unique<HttpPlugin>(std::vector<std::string>{tuvo::format("http://127.0.0.1:{}/*", port)}));
    auto built = builder.build();
    EXPECT_TRUE(built) << built.error();
    app = std::move(*built);
    EXPECT_TRUE(app->create_window({.label = "chat"}));
  }

  Answer call(const std::string& command, Json args) {
    return fake->invoke("chat", "plugin:http|" + command, std::move(args));
  }

  // Reads the body to its end marker.
  std::string read_all(uint64_t rid) {
    std::string body;
    for (int i = 0; i < 10000; ++i) {
      auto piece = call("fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(piece.ok) << piece.body;
      if (!piece.ok) break;
      if (piece.headers.count("x-tuvo-eof") != 0) {
        EXPECT_TRUE(piece.body.empty());
        break;
      }
      body += piece.body;
    }
    return body;
  }

  fake::FakeBackend* fake = nullptr;
  std::unique_ptr<App> app;
};

TEST(HttpPlugin, StreamsAnAnswerThroughTheFourSteps) {
  const std::string big(300'000, 'z');
  LoopbackServer server([&](HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n");
    x.chunk("{\"a\":1}\n");
    x.chunk(big);
    x.send("0\r\n\r\n");
  });
  HttpPluginFixture f(server.port());
  auto started = f.call("fetch", {{"url", server.url("/api/chat")},
                                  {"method", "post"},
                                  {"headers", Json::array({Json::array({"Content-Type", "application/json"}),
                                                           Json::array({"Host", "evil.example"})})},
                                  {"body", "{\"model\":\"m\"}"}});
  ASSERT_TRUE(started.ok) << started.body;
  const uint64_t rid = Json::parse(started.body).get<uint64_t>();

  auto head = f.call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.ok) << head.body;
  Json head_json = Json::parse(head.body);
  EXPECT_EQ(head_json["status"], 200);
  EXPECT_EQ(head_json["statusText"], "OK");
  EXPECT_TRUE(head_json["headers"].is_array());
  EXPECT_NE(head_json["headers"].dump().find("application/x-ndjson"), std::string::npos);

  EXPECT_EQ(f.read_all(rid), "{\"a\":1}\n" + big);
  // Forgotten after the end.
  EXPECT_FALSE(f.call("fetch_read_body", {{"rid", rid}}).ok);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/chat");
  EXPECT_EQ(seen[0].body, "{\"model\":\"m\"}");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("host"), tuvo::format("127.0.0.1:{}", server.port()));
}

TEST(HttpPlugin, RefusesAddressesOutsideTheScopeWithoutConnecting) {
  LoopbackServer server([](HttpExchange& x) { x.respond(200, "OK", "no"); });
  HttpPluginFixture f(server.port() == 65535 ? 1 : server.port() + 1);
  for (const std::string& url : {server.url("/api/tags"), tuvo::format("http://localhost:{}/", server.port())}) {
    auto answer = f.call("fetch", {{"url", url}});
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_NE(answer.body.find("not allowed"), std::string::npos) << answer.body;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpPlugin, RefusesHeaderInjection) {
  LoopbackServer server([](HttpExchange& x) { x.respond(200, "OK", ""); });
  HttpPluginFixture f(server.port());
  auto answer =
      f.call("fetch", {{"url", server.url("/")}, {"headers", Json::array({Json::array({"X-A", "1\r\nX-B: 2"})})}});
  EXPECT_FALSE(answer.ok);
  answer = f.call("fetch", {{"url", server.url("/")}, {"method", "GET /x HTTP/1.1\r\n"}});
  EXPECT_FALSE(answer.ok);
}

TEST(HttpPlugin, DoesNotFollowRedirects) {
  LoopbackServer server([](HttpExchange& x) { x.respond(302, "Found", "", {"Location: http://example.com/"}); });
  HttpPluginFixture f(server.port());
  auto started = f.call("fetch", {{"url", server.url("/api/tags")}});
  ASSERT_TRUE(started.ok);
  auto head = f.call("fetch_send", {{"rid", Json::parse(started.body)}});
  ASSERT_TRUE(head.ok) << head.body;
  EXPECT_EQ(Json::parse(head.body)["status"], 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpPlugin, ConnectionFailureFailsSendAndForgets) {
  int port = 0;
  {
    LoopbackServer gone([](HttpExchange&) {});
    port = gone.port();
  }
  HttpPluginFixture f(port);
  auto started = f.call("fetch", {{"url", tuvo::format("http://127.0.0.1:{}/", port)}});
  ASSERT_TRUE(started.ok);
  auto rid = Json::parse(started.body);
  auto head = f.call("fetch_send", {{"rid", rid}});
  EXPECT_FALSE(head.ok);
  EXPECT_NE(head.body.find("error sending request"), std::string::npos) << head.body;
  EXPECT_FALSE(f.call("fetch_send", {{"rid", rid}}).ok);
}

TEST(HttpPlugin, CancelClosesAStalledBody) {
  std::atomic<bool> peer_left{false};
  LoopbackServer server([&](HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    x.chunk("first");
    x.stall(20s);
    peer_left = true;
  });
  HttpPluginFixture f(server.port());
  auto started = f.call("fetch", {{"url", server.url("/api/pull")}});
  ASSERT_TRUE(started.ok);
  auto rid = Json::parse(started.body);
  ASSERT_TRUE(f.call("fetch_send", {{"rid", rid}}).ok);
  auto first = f.call("fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.body, "first");
  EXPECT_EQ(f.call("fetch_cancel_body", {{"rid", rid}}).body, "null");
  EXPECT_TRUE(f.fake->pump_until([&] { return peer_left.load(); }, 10s));
  EXPECT_FALSE(f.call("fetch_read_body", {{"rid", rid}}).ok);
  // Unknown ids are fine to cancel.
  EXPECT_TRUE(f.call("fetch_cancel", {{"rid", 999}}).ok);
}

}  // namespace
}  // namespace tuvo::shell
