#pragma once
// A small strict streaming XML reader. References are delivered as events of their own and a
// document type declaration is passed over without expanding anything it declares.

#include <functional>
#include <string>
#include <string_view>

namespace tuvo::attachments {

enum class XmlEventType {
  Declaration,
  Doctype,
  ProcessingInstruction,
  Comment,
  CData,
  StartTag,
  EndTag,
  EmptyTag,
  Text,
  Reference,  // `value` is the name between "&" and ";" ("amp", "#233", "#xE9")
  End,
};

struct XmlEvent {
  XmlEventType type;
  std::string_view value;  // tag name, text (line ends normalised) or reference name
};

// Reads the whole document, calling `on_event` in document order. Answers false on the first
// fault (malformed markup, a mismatched end tag, bytes that are not UTF-8).
bool read_xml(std::string_view document, const std::function<void(const XmlEvent&)>& on_event);

}  // namespace tuvo::attachments
