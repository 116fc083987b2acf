/*
 * Turns attachments and their errors into JSON objects, writing the error kind as a fixed
 * lower-case string that kind_name supplies.
 */
#include "attachments/records.h"

namespace tuvo::attachments {

std::string_view kind_name(AttachmentErrorKind kind) {
  switch (kind) {
    case AttachmentErrorKind::TooLarge: return "too-large";
    case AttachmentErrorKind::Unsupported: return "unsupported";
    case AttachmentErrorKind::Binary: return "binary";
    case AttachmentErrorKind::Empty: return "empty";
    case AttachmentErrorKind::Folder: return "folder";
    case AttachmentErrorKind::Unreadable: return "unreadable";
    case AttachmentErrorKind::Timeout: return "timeout";
    case AttachmentErrorKind::ZipBomb: return "zip-bomb";
  }
  // Reached only by a value that matches no enumerator. With no default case in the switch, a
  // compiler can warn when a new kind lacks its string.
  return "unreadable";
}

Json serialize_attachment(const Attachment& attachment) {
  Json out = Json::object();
  out["name"] = attachment.name;
  out["type_label"] = attachment.type_label;
  out["size_bytes"] = attachment.size_bytes;
  out["text"] = attachment.text;
  out["truncated"] = attachment.truncated;
  return out;
}

Json serialize_attachment_error(const AttachmentError& error) {
  Json out = Json::object();
  out["kind"] = std::string(kind_name(error.kind));
  out["message"] = error.message;
  return out;
}

}  // namespace tuvo::attachments
