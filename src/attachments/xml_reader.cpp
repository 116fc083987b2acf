/*
 * Checks an XML document and reports its parts as events in one forward pass. run looks at the
 * byte at p_ and hands over to markup, reference or text; each moves p_ past what it read, or
 * returns false, which ends the parse. The stack of open tag names ties start and end tags
 * together and tells whether the position is inside the root. Events sent before a fault are not
 * taken back, so a caller must heed the final result.
 */
#include "attachments/xml_reader.h"

#include <vector>

#include "base/text.h"

namespace tuvo::attachments {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Works by exclusion: bytes of multi-byte characters pass, so non-ASCII names are accepted.
bool is_name_char(char c) {
  if (is_space(c)) return false;
  switch (c) {
    case '/':
    case '>':
    case '=':
    case '<':
    case '&':
    case ';':
    case '"':
    case '\'':
    case '[':
    case ']':
    case '!':
    case '?':
    case '%': return false;
    default: return true;
  }
}

// Good for one run, as the position, stack and flags are not reset. It holds a view of the
// document and a reference to the callback, so both must outlive it.
class Parser {
 public:
  Parser(std::string_view document, const std::function<void(const XmlEvent&)>& on_event)
      : s_(document), emit_(on_event) {}

  bool run() {
    // The byte order mark goes first, because the declaration is looked for at offset 0.
    if (s_.starts_with("\xEF\xBB\xBF")) s_.remove_prefix(3);
    if (!text::is_valid_utf8(s_)) return false;
    // The character after "<?xml" must be white space or '?', so "<?xml-stylesheet" is left for
    // markup to read as a processing instruction.
    if (s_.starts_with("<?xml") && s_.size() > 5 && (is_space(s_[5]) || s_[5] == '?')) {
      auto end = s_.find("?>");
      if (end == std::string_view::npos) return false;
      emit(XmlEventType::Declaration, s_.substr(0, end + 2));
      p_ = end + 2;
    }
    while (p_ < s_.size()) {
      bool ok = s_[p_] == '<' ? markup() : s_[p_] == '&' ? reference() : text();
      if (!ok) return false;
    }
    // A document that is empty or holds only comments has no root; a stack that is not empty means
    // an element was left open.
    if (!root_seen_ || !stack_.empty()) return false;
    emit(XmlEventType::End, {});
    return true;
  }

 private:
  void emit(XmlEventType type, std::string_view value) { emit_(XmlEvent{type, value}); }
  [[nodiscard]] bool at(std::string_view token) const { return s_.substr(p_).starts_with(token); }
  void skip_space() {
    while (p_ < s_.size() && is_space(s_[p_])) ++p_;
  }
  std::string_view name() {
    size_t start = p_;
    while (p_ < s_.size() && is_name_char(s_[p_])) ++p_;
    return s_.substr(start, p_ - start);
  }

  bool delimited(size_t skip, std::string_view close, XmlEventType type) {
    // The search starts behind the opener, so its own characters cannot serve as the close:
    // "<!-->" is not a complete comment.
    auto end = s_.find(close, p_ + skip);
    if (end == std::string_view::npos) return false;
    emit(type, s_.substr(p_ + skip, end - p_ - skip));
    p_ = end + close.size();
    return true;
  }

  bool markup() {
    if (at("<!--")) return delimited(4, "-->", XmlEventType::Comment);
    if (at("<![CDATA[")) {
      if (stack_.empty()) return false;
      return delimited(9, "]]>", XmlEventType::CData);
    }
    if (at("<!DOCTYPE")) {
      if (root_seen_ || doctype_seen_) return false;
      doctype_seen_ = true;
      return doctype();
    }
    if (at("<?")) {
      size_t start = p_;
      p_ += 2;
      auto target = name();
      if (target.empty() ||
          (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')) {
        return false;
      }
      // Back to the "<?", because delimited skips the opener itself; the event's value thus
      // includes the target name.
      p_ = start;
      return delimited(2, "?>", XmlEventType::ProcessingInstruction);
    }
    if (at("</")) {
      p_ += 2;
      auto tag = name();
      skip_space();
      if (tag.empty() || p_ >= s_.size() || s_[p_] != '>') return false;
      ++p_;
      // The name must match the innermost open element: "<a><b></a>" fails because "b" is on top.
      if (stack_.empty() || stack_.back() != tag) return false;
      stack_.pop_back();
      if (stack_.empty()) root_closed_ = true;
      emit(XmlEventType::EndTag, tag);
      return true;
    }
    return start_tag();
  }

  bool start_tag() {
    if (root_closed_) return false;
    ++p_;
    auto tag = name();
    if (tag.empty()) return false;
    while (true) {
      size_t before = p_;
      skip_space();
      if (p_ >= s_.size()) return false;
      if (s_[p_] == '>') {
        ++p_;
        root_seen_ = true;
        stack_.push_back(tag);
        emit(XmlEventType::StartTag, tag);
        return true;
      }
      if (at("/>")) {
        p_ += 2;
        // An empty tag never goes on the stack. At the top level it is the entire root, so both
        // flags are set here, with no end tag to follow.
        if (stack_.empty()) {
          root_seen_ = true;
          root_closed_ = true;
        }
        emit(XmlEventType::EmptyTag, tag);
        return true;
      }
      if (p_ == before) return false;  // attributes are separated by white space
      // Attributes are checked for form and then passed over; the event carries just the tag name.
      if (name().empty()) return false;
      skip_space();
      if (p_ >= s_.size() || s_[p_] != '=') return false;
      ++p_;
      skip_space();
      if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return false;
      char quote = s_[p_++];
      auto end = s_.find(quote, p_);
      if (end == std::string_view::npos) return false;
      if (s_.substr(p_, end - p_).find('<') != std::string_view::npos) return false;
      p_ = end + 1;
    }
  }

  // Finds the closing '>' by counting square brackets and skipping quoted strings. In `<!DOCTYPE a
  // [<!ENTITY b "c>d">]>` only the last '>' is outside quotes at depth 0.
  bool doctype() {
    size_t start = p_;
    p_ += 9;
    int depth = 0;
    char quote = 0;
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (depth > 0 && at("<!--")) {
        auto end = s_.find("-->", p_ + 4);
        if (end == std::string_view::npos) return false;
        p_ = end + 3;
        continue;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        if (--depth < 0) return false;
      } else if (c == '>' && depth == 0) {
        ++p_;
        emit(XmlEventType::Doctype, s_.substr(start, p_ - start));
        return true;
      }
      ++p_;
    }
    return false;
  }

  bool reference() {
    if (stack_.empty()) return false;
    ++p_;
    auto end = s_.find(';', p_);
    if (end == std::string_view::npos) return false;
    auto ref = s_.substr(p_, end - p_);
    if (ref.empty()) return false;
    if (ref.front() == '#') {
      auto digits = ref.substr(1);
      // Only a lower-case 'x' marks hex, as XML requires; "#X41" fails the digit test below.
      bool hex = !digits.empty() && digits.front() == 'x';
      if (hex) digits.remove_prefix(1);
      if (digits.empty()) return false;
      for (char c : digits) {
        bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!ok) return false;
      }
    } else {
      for (char c : ref) {
        if (!is_name_char(c)) return false;
      }
    }
    p_ = end + 1;
    emit(XmlEventType::Reference, ref);
    return true;
  }

  bool text() {
    size_t start = p_;
    while (p_ < s_.size() && s_[p_] != '<' && s_[p_] != '&') ++p_;
    auto raw = s_.substr(start, p_ - start);
    // Outside the root only white space may appear, and it produces no event.
    if (stack_.empty()) {
      for (char c : raw) {
        if (!is_space(c)) return false;
      }
      return true;
    }
    buffer_.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      // CRLF and a lone CR both become one LF. The run ends only at '<', '&' or the end of input,
      // so a CRLF pair is never split between two runs.
      if (raw[i] == '\r') {
        buffer_.push_back('\n');
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      } else {
        buffer_.push_back(raw[i]);
      }
    }
    // The value points into buffer_, which the next text run overwrites, so a callback must copy
    // text it wants to keep.
    emit(XmlEventType::Text, buffer_);
    return true;
  }

  std::string_view s_;
  const std::function<void(const XmlEvent&)>& emit_;
  size_t p_ = 0;
  std::vector<std::string_view> stack_;
  std::string buffer_;
  bool root_seen_ = false;
  bool root_closed_ = false;
  bool doctype_seen_ = false;
};

}  // namespace

bool read_xml(std::string_view document, const std::function<void(const XmlEvent&)>& on_event) {
  return Parser(document, on_event).run();
}

}  // namespace tuvo::attachments
