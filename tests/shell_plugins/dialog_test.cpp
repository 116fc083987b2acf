#include "shell/plugins/dialog.h"

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/fake/fake_backend.h"

namespace tuvo::shell {
namespace {

TEST(DialogArgs, MessageTakesKindAndLabels) {
  auto dialog = parse_message_dialog_args({{"message", "Delete?"},
                                           {"title", "Tuvo"},
                                           {"kind", "warning"},
                                           {"yesLabel", "Delete"},
                                           {"noLabel", nullptr},
                                           {"cancelLabel", "Keep"}});
  ASSERT_TRUE(dialog) << dialog.error();
  EXPECT_EQ(dialog->message, "Delete?");
  EXPECT_EQ(dialog->title, "Tuvo");
  EXPECT_EQ(dialog->kind, MessageKind::Warning);
  EXPECT_EQ(dialog->yes_label, "Delete");
  EXPECT_EQ(dialog->no_label, "");
  EXPECT_EQ(dialog->cancel_label, "Keep");

  auto plain = parse_message_dialog_args({{"message", "Done"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, MessageKind::Info);
  EXPECT_EQ(plain->yes_label, "OK");
}

TEST(DialogArgs, MessageRejectsBadArguments) {
  for (const Json& args : {Json::object(), Json({{"message", 3}}), Json({{"message", "x"}, {"kind", "fatal"}}),
                           Json({{"message", "x"}, {"yesLabel", true}}), Json::array()}) {
    EXPECT_FALSE(parse_message_dialog_args(args)) << args.dump();
  }
}

TEST(DialogArgs, FileDialogTakesFiltersAndFlags) {
  Json args = {{"title", "Import words"},
               {"filters", {{{"name", "Text"}, {"extensions", {"txt", ".md"}}}}},
               {"multiple", true},
               {"directory", false},
               {"defaultPath", "/home/u"}};
  auto dialog = parse_file_dialog_args(args, FileDialog::Mode::Open);
  ASSERT_TRUE(dialog) << dialog.error();
  EXPECT_EQ(dialog->title, "Import words");
  ASSERT_EQ(dialog->filters.size(), 1u);
  EXPECT_EQ(dialog->filters[0].name, "Text");
  EXPECT_EQ(dialog->filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
  EXPECT_TRUE(dialog->multiple);
  EXPECT_EQ(dialog->default_path, "/home/u");

  for (const Json& bad : {Json({{"filters", "txt"}}), Json({{"filters", {{{"name", "x"}}}}}),
                          Json({{"filters", {{{"name", "x"}, {"extensions", {"a/b"}}}}}}), Json({{"multiple", "yes"}}),
                          Json({{"defaultPath", 1}})}) {
    EXPECT_FALSE(parse_file_dialog_args(bad, FileDialog::Mode::Open)) << bad.dump();
  }
}

TEST(DialogAnswers, ShapesFollowTheMode) {
  FileDialog open_one;
  FileDialog open_many;
  open_many.multiple = true;
  FileDialog save;
  save.mode = FileDialog::Mode::Save;
  EXPECT_EQ(file_answer(open_one, std::nullopt), Json(nullptr));
  EXPECT_EQ(file_answer(open_one, std::vector<std::string>{"/a"}), Json("/a"));
  EXPECT_EQ(file_answer(open_many, std::vector<std::string>{"/a"}), Json::array({"/a"}));
  EXPECT_EQ(file_answer(open_many, std::vector<std::string>{}), Json(nullptr));
  EXPECT_EQ(file_answer(save, std::vector<std::string>{"/out.txt"}), Json("/out.txt"));
  EXPECT_EQ(message_answer({DialogAnswer::Button::No, "Later"}), Json("no"));
  EXPECT_EQ(message_answer({}), Json("cancel"));
}

struct DialogFixture : ::testing::Test {
  void SetUp() override {
    auto backend = std::make_unique<fake::FakeBackend>();
    fake = backend.get();
    AppConfig config;
    config.capabilities["chat"] = {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save"};
    AppBuilder builder(config, std::move(backend));
    builder.plugin(std::make_unique<DialogPlugin>());
    auto built = builder.build();
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
    ASSERT_TRUE(app->create_window({.label = "chat"}));
  }
  fake::FakeBackend* fake = nullptr;
  std::unique_ptr<App> app;
};

TEST_F(DialogFixture, PageGetsTheChosenButton) {
  fake->queue_dialog_answer({DialogAnswer::Button::Yes, "Remove"});
  auto answer = fake->invoke(
      "chat", "plugin:dialog|message",
      {{"message", "Remove the model?"}, {"kind", "warning"}, {"yesLabel", "Remove"}, {"cancelLabel", "Cancel"}});
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, "\"yes\"");
  ASSERT_EQ(fake->dialogs_shown().size(), 1u);
  EXPECT_EQ(fake->dialogs_shown()[0].yes_label, "Remove");
  EXPECT_EQ(fake->dialogs_shown()[0].kind, MessageKind::Warning);

  // Dismissed.
  EXPECT_EQ(fake->invoke("chat", "plugin:dialog|message", {{"message", "x"}}).body, "\"cancel\"");
}

TEST_F(DialogFixture, OpenAndSaveAnswerPathsOrNull) {
  fake->queue_file_answer(std::vector<std::string>{"/home/u/a.txt", "/home/u/b.txt"});
  auto many = fake->invoke("chat", "plugin:dialog|open", {{"multiple", true}, {"filters", Json::array()}});
  ASSERT_TRUE(many.ok) << many.body;
  EXPECT_EQ(Json::parse(many.body), Json::array({"/home/u/a.txt", "/home/u/b.txt"}));

  fake->queue_file_answer(std::nullopt);
  EXPECT_EQ(fake->invoke("chat", "plugin:dialog|open", {{"multiple", false}}).body, "null");

  fake->queue_file_answer(std::vector<std::string>{"/home/u/words.txt"});
  EXPECT_EQ(fake->invoke("chat", "plugin:dialog|save", {{"defaultPath", "words.txt"}}).body, "\"/home/u/words.txt\"");
}

TEST_F(DialogFixture, BadArgumentsFailBeforeAnyDialog) {
  auto answer = fake->invoke("chat", "plugin:dialog|message", {{"title", "no message"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.body.find("message"), std::string::npos);
  EXPECT_TRUE(fake->dialogs_shown().empty());
}

}  // namespace
}  // namespace tuvo::shell
