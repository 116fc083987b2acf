/*
 * Runs the two attachment commands, one taking raw bytes and one a file path, through the app's
 * own dispatcher on a fake backend. Each test gets a fresh app from SetUp and calls as the chat
 * window. Results are compared down to the exact JSON, because the page receives both attachments
 * and errors in that form.
 */
#include "attachments/commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/dispatch.h"
#include "shell/fake/fake_backend.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace tuvo::attachments {
namespace {

using namespace std::chrono_literals;
using shell::fake::FakeBackend;

class AttachmentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = test::build_fake_app([](auto& b) { b.invoke_handler(commands::dispatch_command); }, {"chat"});
    ASSERT_TRUE(built.ok()) << built.error();
    fake = built->fake;
    app = std::move(built->app);
  }
  Json bytes(std::string body, std::map<std::string, std::string> headers) {
    auto answer = fake->invoke_raw("chat", "attachment_from_bytes", std::move(body), std::move(headers));
    return Json{{"ok", answer.ok}, {"body", Json::parse(answer.body)}};
  }

  FakeBackend* fake = nullptr;
  std::unique_ptr<shell::App> app;
};

TEST_F(AttachmentCommands, FromBytes) {
  // The name travels percent-encoded in a header and is decoded. With no header, or with raw
  // non-ASCII bytes in it, the name falls back to attachment.
  auto named = bytes("# hi", {{"x-file-name", "My%20Notes.md"}});
  EXPECT_EQ(named["body"]["name"], "My Notes.md");
  EXPECT_EQ(named["body"]["type_label"], "md");
  EXPECT_EQ(bytes("hello", {})["body"]["name"], "attachment");
  EXPECT_EQ(bytes("hello", {{"x-file-name", "caf\xc3\xa9.txt"}})["body"]["name"], "attachment");
  auto empty = bytes("", {{"x-file-name", "a.txt"}});
  EXPECT_EQ(empty["ok"], false);
  EXPECT_EQ(empty["body"].dump(), R"({"kind":"empty","message":"This file has no text in it."})");

  // The same command called with JSON arguments instead of raw bytes is answered with an error of
  // its own kind.
  auto json = fake->invoke("chat", "attachment_from_bytes", {{"a", 1}});
  EXPECT_FALSE(json.ok);
  EXPECT_EQ(json.body, R"({"kind":"unreadable","message":"The pasted file could not be read."})");
}

TEST_F(AttachmentCommands, FromPath) {
  test::TempDir dir;
  // The temporary stream closes at the end of the statement, so all four bytes are on disk before
  // the command reads them.
  std::ofstream(dir.path() / "a.txt") << "text";
  auto ok = fake->invoke("chat", "attachment_from_path", {{"path", (dir.path() / "a.txt").string()}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.body, R"({"name":"a.txt","type_label":"txt","size_bytes":4,"text":"text","truncated":false})");
  auto missing = fake->invoke("chat", "attachment_from_path", Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.body.find("missing field `path`"), std::string::npos) << missing.body;
}

}  // namespace
}  // namespace tuvo::attachments
