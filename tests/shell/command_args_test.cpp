/*
 * Checks how a command's named JSON arguments become C++ values. Each lookup gives a value or an
 * error, and nothing is converted between JSON types. Arguments nobody asks for, like "extra", do
 * no harm.
 */
#include "shell/command_args.h"

#include <gtest/gtest.h>

namespace tuvo::shell {
namespace {

shell::Invocation call_with(Json args) {
  shell::Invocation call;
  call.command = "savings_record";
  call.args = std::move(args);
  return call;
}

TEST(CommandArgs, DecodesEachTypeAndNamesTheArgumentOnError) {
  auto call = call_with(Json{{"tokensIn", 10},
                             {"flag", true},
                             {"tag", "llama"},
                             {"words", {"a", "b"}},
                             {"neg", -1},
                             {"big", 4294967296LL},
                             {"text", 3},
                             {"extra", 1}});
  EXPECT_EQ(*arg<uint32_t>(call, "tokensIn"), 10U);
  EXPECT_TRUE(*arg<bool>(call, "flag"));
  EXPECT_EQ(*arg<std::string>(call, "tag"), "llama");
  EXPECT_EQ(arg<std::vector<std::string>>(call, "words")->size(), 2U);

  auto missing = arg<uint32_t>(call, "tokensOut");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("`tokensOut`"), std::string::npos);
  EXPECT_NE(missing.error().find("`savings_record`"), std::string::npos);
  // A uint32_t holds 0 to 4294967295, so -1 lies below the range and 4294967296 is one past it;
  // "tag" is a string.
  for (const char* bad : {"neg", "big", "tag"}) EXPECT_FALSE(arg<uint32_t>(call, bad).ok()) << bad;
  EXPECT_FALSE(arg<std::string>(call, "text").ok());
  EXPECT_FALSE(arg<bool>(call, "tag").ok());
}

TEST(CommandArgs, ARawBodyIsNotJsonArguments) {
  shell::Invocation call;
  call.command = "set_vocabulary";
  // A raw call has null arguments, so the lookup must fail cleanly instead of indexing into an
  // object.
  call.args = nullptr;
  call.raw_body = "bytes";
  EXPECT_FALSE(arg<std::vector<std::string>>(call, "words").ok());
}

}  // namespace
}  // namespace tuvo::shell
