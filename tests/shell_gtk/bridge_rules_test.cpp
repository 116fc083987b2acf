// The GTK backend's decisions that need no display.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "shell/gtk/bridge_rules.h"
#include "shell/gtk/page_script.h"
#include "shell/gtk/window_geometry.h"

namespace tuvo::shell::gtk {
namespace {

TEST(AppAddresses, OnlyTheAppOriginAndTheEmptyDocumentAreAllowed) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"tuvo://localhost/index.html", true},
      {"tuvo://localhost", true},
      {"tuvo://localhost/", true},
      {"about:blank", true},
      {"tuvo://localhost.evil.com/index.html", false},
      {"tuvo://localhost:8080/index.html", false},
      {"tuvo://other/index.html", false},
      {"http://localhost/", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"about:srcdoc", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(is_app_uri(uri), allowed) << uri;
}

// The name is what follows the prefix, percent-decoded: `%3A` becomes `:` and `%7C` becomes `|`.
// An empty name, a malformed or cut escape, a decoded NUL and a path without the prefix give no
// command at all rather than a partly decoded one.
TEST(IpcPaths, CommandNamesAreDecoded) {
  EXPECT_EQ(ipc_command_from_path("/__tuvo_ipc/plugin%3Aevent%7Cemit"), "plugin:event|emit");
  EXPECT_EQ(ipc_command_from_path("/__tuvo_ipc/get_settings"), "get_settings");
  EXPECT_EQ(ipc_command_from_path("/__tuvo_ipc/"), std::nullopt);
  EXPECT_EQ(ipc_command_from_path("/__tuvo_ipc/bad%zz"), std::nullopt);
  EXPECT_EQ(ipc_command_from_path("/__tuvo_ipc/nul%00"), std::nullopt);
  EXPECT_EQ(ipc_command_from_path("/__tuvo_ipc/cut%4"), std::nullopt);
  EXPECT_EQ(ipc_command_from_path("/index.html"), std::nullopt);
}

// The content type picks the form: a JSON type fills `args`, while another type or none leaves the
// bytes in `raw_body`. The type is matched without regard to case and its parameters are ignored.
TEST(Invocations, JsonOrRawByContentType) {
  auto json =
      invocation_from_request("echo", "chat", {{"content-type", "Application/JSON; charset=utf-8"}}, R"({"a":1})");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->args, (Json{{"a", 1}}));
  EXPECT_FALSE(json->raw_body.has_value());
  EXPECT_EQ(json->window_label, "chat");

  // An empty JSON body counts as an empty object, not as a parse error.
  auto empty = invocation_from_request("echo", "chat", {{"content-type", "application/json"}}, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->args, Json::object());

  // The explicit length matters: the body starts with a NUL, where a string built from the bare
  // literal would end.
  auto raw = invocation_from_request("attach", "chat", {{"content-type", "application/pdf"}, {"x-name", "a.pdf"}},
                                     std::string("\0\1\2", 3));
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->args.is_null());
  EXPECT_EQ(raw->raw_body, std::string("\0\1\2", 3));
  EXPECT_EQ(raw->headers.at("x-name"), "a.pdf");

  auto none = invocation_from_request("attach", "chat", {}, "text");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->raw_body, "text");

  // The error names the command, so a page can tell which call was malformed.
  auto broken = invocation_from_request("echo", "chat", {{"content-type", "application/json"}}, "{");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "the arguments of echo are not valid JSON");
}

// Compares names with their exact case and returns the first match. The marker for a missing
// header keeps it distinct from one that is present but empty.
std::string header(const HttpReply& reply, std::string_view name) {
  for (const auto& [k, v] : reply.headers) {
    if (k == name) return v;
  }
  return "<absent>";
}

TEST(Replies, AnswersCarryTheirOutcome) {
  auto ok = reply_for_answer(Answer{true, "[1]", false, {}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(header(ok, "x-tuvo-ok"), "1");

  auto failed = reply_for_answer(Answer{false, "\"no\"", false, {}});
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(header(failed, "x-tuvo-ok"), "0");

  // A raw answer cannot override the outcome or the content type.
  auto raw = reply_for_answer(
      Answer{true, "bytes", true, {{"x-size", "5"}, {"X-Tuvo-Ok", "0"}, {"Content-Type", "text/html"}}});
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  EXPECT_EQ(header(raw, "x-size"), "5");
  // The lookup is case-sensitive, so it asks for the spelling the answer used: that header must be
  // gone, whatever the reply adds under its own names.
  EXPECT_EQ(header(raw, "X-Tuvo-Ok"), "<absent>");
  EXPECT_EQ(header(raw, "Content-Type"), "<absent>");

  // The message is sent as a JSON string, so the quotes are part of the body.
  auto too_big = failure_reply(413, "too large");
  EXPECT_EQ(too_big.status, 413);
  EXPECT_EQ(too_big.body, "\"too large\"");
}

TEST(Replies, AssetsByExactPathWithThePolicyOnHtml) {
  static constexpr std::string_view kHtml = "<p>";
  static constexpr std::string_view kJs = "1";
  const std::array<EmbeddedAsset, 2> assets{{
      {"/index.html", reinterpret_cast<const uint8_t*>(kHtml.data()), kHtml.size(), kHtml.size(), false},
      {"/assets/a.js", reinterpret_cast<const uint8_t*>(kJs.data()), kJs.size(), kJs.size(), false},
  }};
  AssetServer server(assets);
  // The root path is answered with `/index.html`.
  auto html = reply_for_asset(server, "/", "default-src 'self'");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.content_type, "text/html");
  EXPECT_EQ(header(html, "Content-Security-Policy"), "default-src 'self'");
  auto js = reply_for_asset(server, "/assets/a.js", "default-src 'self'");
  EXPECT_EQ(js.content_type, "text/javascript");
  EXPECT_EQ(header(js, "Content-Security-Policy"), "<absent>");
  // Paths are neither normalised nor decoded before the lookup: `/assets/../assets/a.js` and
  // `/assets/%61.js` would both lead to the existing script if they were, and still get 404.
  for (const char* path :
       {"/../assets/a.js", "/assets/../assets/a.js", "assets/a.js", "/assets/a.js/", "/assets/%61.js", "/x"}) {
    EXPECT_EQ(reply_for_asset(server, path, "").status, 404) << path;
  }
}

// Comment lines and URIs that are not files are skipped, and both CRLF and a bare LF end a line.
// Escapes decode to raw bytes, so `%C3%A9` becomes the two UTF-8 bytes of one letter.
TEST(FileDrops, LocalPathsFromUriLists) {
  EXPECT_EQ(
      paths_from_uri_list("# comment\r\nfile:///tmp/a%20b.txt\r\nhttps://example.com/x\r\nfile:///home/u/%C3%A9.pdf\n"),
      (std::vector<std::string>{"/tmp/a b.txt", "/home/u/\xc3\xa9.pdf"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(Monitors, TheOneHoldingMostOfTheWindow) {
  const std::vector<Monitor> monitors{
      {"left", {-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040}, 1.0},
      {"main", {0, 0, 2560, 1440}, {0, 25, 2560, 1415}, 2.0},
  };
  EXPECT_EQ(monitor_holding({100, 100, 184, 184}, monitors), 1u);
  EXPECT_EQ(monitor_holding({-80, 100, 184, 184}, monitors), 1u);  // 80 of 184 columns on the left
  // Here 150 of the 184 columns are on the left monitor and 34 on the main one, so the answer
  // flips to index 0.
  EXPECT_EQ(monitor_holding({-150, 100, 184, 184}, monitors), 0u);
  EXPECT_EQ(monitor_holding({5000, 5000, 184, 184}, monitors), std::nullopt);
  // A window without area overlaps nothing, so no monitor holds it even though its corner lies on
  // one.
  EXPECT_EQ(monitor_holding({0, 0, 0, 0}, monitors), std::nullopt);
  EXPECT_EQ(to_physical(184, 2.0), 368);
  // 369 / 2 is 184.5, which rounds up.
  EXPECT_EQ(to_logical(369, 2.0), 185);
}

// The label carries a quote, a closing script tag and a backslash. The quote and the backslash
// come out escaped so the string literal stays closed where it should; the tag passes unchanged.
TEST(PageScript, TheLabelIsSplicedAsJson) {
  const std::string script = page_bootstrap_script("a\"b</script>\\");
  EXPECT_NE(script.find(R"(label: "a\"b</script>\\")"), std::string::npos);
  EXPECT_NE(script.find(R"(ipc: "tuvo://localhost/__tuvo_ipc/")"), std::string::npos);
}

}  // namespace
}  // namespace tuvo::shell::gtk
