#pragma once
// A JSON reader that keeps where each value stands in the text and refuses a key given twice
// in one object, for documents whose every key matters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tuvo::models {

struct TextPosition {
  size_t line = 1;
  size_t column = 0;
};

struct JsonNode {
  enum class Type { Null, Boolean, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // a string's value, or a number's literal
  std::vector<JsonNode> items;
  // An object's members in document order: keys[i] names values[i].
  std::vector<std::string> keys;
  std::vector<JsonNode> values;
  TextPosition start;  // the value's first character
  TextPosition end;    // its last character

  [[nodiscard]] const JsonNode* member(std::string_view key) const;
};

// The whole text as one value; failures read "<what> at line {} column {}".
Result<JsonNode> parse_strict_json(std::string_view text);

std::string at_position(const TextPosition& position);

}  // namespace tuvo::models
