/*
 * The text is read in one pass by recursive descent: `parse_value` looks at one character and
 * picks the parser for that kind of value, and arrays and objects call back into it one level
 * deeper. The helpers share a byte offset and a text position that only `advance` moves, so a
 * failure names the character read last. The first failure ends the parse and travels up
 * unchanged, without a partial tree. Nodes own copies of their strings and can outlive the text.
 */
#include "models/strict_json.h"

#include <cstdint>

#include "base/format.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace tuvo::models {

// Scans the keys in order. A key whose value is JSON null still gives a node, so nullptr means the
// key is absent or the node is no object. The pointer goes into `values` and dangles once that
// vector grows or the node dies.
const JsonNode* JsonNode::member(std::string_view key) const {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

std::string at_position(const TextPosition& position) {
  return format("at line {} column {}", position.line, position.column);
}

namespace {

// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 128;

// Good for one document, since the offset is never rewound. It holds only a view, so the text must
// stay alive while it runs.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<JsonNode> document() {
    skip_space();
    auto value = parse_value(0);
    if (!value) return value;
    skip_space();
    if (offset_ < text_.size()) {
      advance();
      return failure("trailing characters");
    }
    return value;
  }

 private:
  [[nodiscard]] bool at_end() const { return offset_ >= text_.size(); }
  [[nodiscard]] char peek() const { return text_[offset_]; }

  // Moves past one character, keeping `position_` on the character just read.
  char advance() {
    char c = text_[offset_++];
    if (c == '\n') {
      // A line feed counts as column 0 of the line it opens, so the first character after it gets
      // column 1. Columns count bytes: a two-byte UTF-8 character takes two.
      position_.line += 1;
      position_.column = 0;
    } else {
      position_.column += 1;
    }
    return c;
  }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  [[nodiscard]] Err<std::string> failure(std::string_view what) const {
    return fail(format("{} {}", what, at_position(position_)));
  }

  [[nodiscard]] TextPosition next_position() const {
    // The position the next character will have once read.
    TextPosition next = position_;
    // Right only when the next character is no line feed; the callers of `parse_value` skip white
    // space first, which ensures that.
    next.column += 1;
    return next;
  }

  Result<JsonNode> parse_value(int depth) {
    if (at_end()) return failure("EOF while parsing a value");
    // The outermost value has depth 0, so 129 nested arrays pass when the innermost is empty, and
    // a 130th is refused before the stack grows further.
    if (depth > kMaxDepth) return failure("recursion limit exceeded");
    JsonNode node;
    node.start = next_position();
    char c = peek();
    Status status;
    if (c == '{') {
      status = parse_object(node, depth);
    } else if (c == '[') {
      status = parse_array(node, depth);
    } else if (c == '"') {
      advance();
      node.type = JsonNode::Type::String;
      status = parse_string_body(node.text);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      status = parse_number(node);
    } else if (c == 't' || c == 'f' || c == 'n') {
      status = parse_literal(node);
    } else {
      advance();
      return failure("expected value");
    }
    if (!status) return Err{status.error()};
    // Each parser stops just after its value's last character, so `position_` still stands on that
    // character. A one-digit number has equal start and end.
    node.end = position_;
    return node;
  }

  Status parse_literal(JsonNode& node) {
    for (std::string_view word : {"true", "false", "null"}) {
      // Only the word itself is matched. In "truex" the literal succeeds and the caller then
      // rejects the "x" as a stray character or a missing comma.
      if (text_.substr(offset_, word.size()) == word) {
        for (size_t i = 0; i < word.size(); ++i) advance();
        node.type = word == "null" ? JsonNode::Type::Null : JsonNode::Type::Boolean;
        node.boolean = word == "true";
        return {};
      }
    }
    advance();
    return failure("expected value");
  }

  Status parse_number(JsonNode& node) {
    size_t begin = offset_;
    auto digits = [&] {
      size_t count = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        ++count;
      }
      return count;
    };
    if (peek() == '-') advance();
    if (at_end()) return failure("EOF while parsing a value");
    // A leading zero must stand alone: "0.5" and "-0" pass, "01" does not.
    if (peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') return failure("invalid number");
    } else if (digits() == 0) {
      return failure("invalid number");
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (digits() == 0) return failure("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (digits() == 0) return failure("invalid number");
    }
    node.type = JsonNode::Type::Number;
    // The literal is kept as written, so no digits are lost to a conversion here; whoever needs a
    // number converts it and checks its range.
    node.text = std::string(text_.substr(begin, offset_ - begin));
    return {};
  }

  Result<uint32_t> hex4() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return failure("EOF while parsing a string");
      const int digit = hex_digit_value(advance());
      if (digit < 0) return failure("invalid escape");
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
  }

  // After the opening quote; consumes the closing one.
  Status parse_string_body(std::string& out) {
    while (true) {
      if (at_end()) return failure("EOF while parsing a string");
      char c = advance();
      if (c == '"') return {};
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
      // and be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return failure("control character found while parsing a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return failure("EOF while parsing a string");
      char escape = advance();
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto code = hex4();
          if (!code) return Err{code.error()};
          uint32_t value = *code;
          if (value >= 0xD800 && value < 0xDC00) {
            // Near the end of the text `substr` gives a shorter view, so the comparison fails
            // without reading past the end.
            if (text_.substr(offset_, 2) != "\\u") return failure("lone leading surrogate in hex escape");
            advance();
            advance();
            auto low = hex4();
            if (!low) return Err{low.error()};
            if (*low < 0xDC00 || *low >= 0xE000) return failure("lone leading surrogate in hex escape");
            value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
          } else if (value >= 0xDC00 && value < 0xE000) {
            return failure("lone trailing surrogate in hex escape");
          }
          append_utf8(out, static_cast<char32_t>(value));
          break;
        }
        default: return failure("invalid escape");
      }
    }
  }

  Status parse_array(JsonNode& node, int depth) {
    node.type = JsonNode::Type::Array;
    advance();
    skip_space();
    if (!at_end() && peek() == ']') {
      advance();
      return {};
    }
    while (true) {
      skip_space();
      // After a comma another value is required, so "[1,]" fails here with "expected value" at the
      // bracket.
      auto item = parse_value(depth + 1);
      if (!item) return Err{item.error()};
      node.items.push_back(std::move(*item));
      skip_space();
      if (at_end()) return failure("EOF while parsing a list");
      char c = advance();
      if (c == ']') return {};
      if (c != ',') return failure("expected `,` or `]`");
    }
  }

  Status parse_object(JsonNode& node, int depth) {
    node.type = JsonNode::Type::Object;
    advance();
    skip_space();
    if (!at_end() && peek() == '}') {
      advance();
      return {};
    }
    while (true) {
      skip_space();
      if (at_end()) return failure("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return failure("key must be a string");
      }
      advance();
      std::string key;
      if (auto status = parse_string_body(key); !status) return status;
      if (node.member(key) != nullptr) return failure(format("duplicate field `{}`", key));
      skip_space();
      if (at_end()) return failure("EOF while parsing an object");
      if (advance() != ':') return failure("expected `:`");
      skip_space();
      auto value = parse_value(depth + 1);
      if (!value) return Err{value.error()};
      // Both vectors grow together, and only once the value has parsed, which keeps `keys[i]`
      // paired with `values[i]`.
      node.keys.push_back(std::move(key));
      node.values.push_back(std::move(*value));
      skip_space();
      if (at_end()) return failure("EOF while parsing an object");
      char c = advance();
      if (c == '}') return {};
      if (c != ',') return failure("expected `,` or `}`");
    }
  }

  std::string_view text_;
  size_t offset_ = 0;
  TextPosition position_;
};

}  // namespace

Result<JsonNode> parse_strict_json(std::string_view text) {
  return Reader(text).document();
}

}  // namespace tuvo::models
