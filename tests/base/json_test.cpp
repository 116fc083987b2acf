/*
 * Checks that parse_json_document gives a discarded value for text that is malformed, not valid
 * UTF-8 or nested past kMaxJsonDepth, and otherwise the same value as Json::parse.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tuvo {
namespace {

std::string nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
}

TEST(JsonDocument, NestingUpToTheLimitIsReadAndDeeperIsRefused) {
  struct Case {
    std::string text;
    bool read;
  };
  // An object counts as a level too, so wrapping nested(kMaxJsonDepth) in one makes it one level
  // too deep.
  const Case cases[] = {
      {R"({"a":[1,{"b":null}],"c":"d"})", true},
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {R"({"x":)" + nested(kMaxJsonDepth) + "}", false},
      {nested(1'000'000), false},
      {"[1,", false},
      {"\"\xff\"", false},
  };
  for (const auto& c : cases) {
    const Json value = parse_json_document(c.text);
    EXPECT_EQ(!value.is_discarded(), c.read) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
    if (c.read) {
      EXPECT_EQ(value, Json::parse(c.text));
    }
  }
}

}  // namespace
}  // namespace tuvo
