// An https address may redirect only to https.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "http/client.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tuvo::http {
namespace {

// Serves a self-signed certificate from a TLS server on loopback, with one redirect that stays on
// https and one that leads to a plain HTTP server. The plain server records its requests, which
// shows whether a downgrade was followed.
class TlsRedirect : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ProcessOptions openssl;
    // The certificate needs the IP as a subject alternative name because the tests address the
    // server by IP, and -nodes leaves the key without a passphrase.
    openssl.argv = {"openssl", "req",        "-x509", "-newkey",       "rsa:2048", "-nodes",
                    "-days",   "1",          "-subj", "/CN=127.0.0.1", "-addext",  "subjectAltName=IP:127.0.0.1",
                    "-keyout", key.string(), "-out",  cert.string()};
    auto made = platform::run_process(openssl, std::chrono::seconds(60));
    // On failure SetUp returns here with no server and no thread, which is why TearDown checks
    // both.
    ASSERT_TRUE(made.ok() && made->exit_code == 0);
    server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    server->Get("/to-http",
                [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/x")); });
    // The port is read when a request comes in, since it isn't known yet while the handlers are
    // registered.
    server->Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://127.0.0.1:" + std::to_string(port) + "/final");
    });
    server->Get("/final",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    // Binding comes before the thread starts, so the port is already set when handlers and url()
    // use it.
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
  }
  void TearDown() override {
    // Stopping makes the listening call return; joining first would wait forever.
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }
  Client client() {
    ClientOptions options;
    options.follow_redirects = true;
    // Being self-signed, the certificate serves as its own authority.
    options.ca_file = cert.string();
    return std::move(Client::create(options).value());
  }
  std::string url(const char* path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

  // Declared ahead of cert and key, whose initialisers use its path.
  test::TempDir dir;
  std::filesystem::path cert = dir.path() / "cert.pem";
  std::filesystem::path key = dir.path() / "key.pem";
  test::LoopbackServer plain{[](test::HttpExchange& x) { x.respond(200, "OK", "downgraded"); }};
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
};

TEST_F(TlsRedirect, HttpsStaysHttps) {
  auto same = client().fetch({.url = url("/to-https")});
  ASSERT_TRUE(same.ok()) << same.error().message << " " << same.error().cause;
  EXPECT_EQ(same->body, "secure");

  auto down = client().fetch({.url = url("/to-http")});
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().kind, ErrorKind::Redirect);
  // The error alone could come after a request was sent; the empty list shows the plain server was
  // never asked.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace tuvo::http
