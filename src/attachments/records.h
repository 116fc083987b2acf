/*
 * Holds the two outcomes of reading an attachment, the extracted text with its details or an error
 * kind with a message, and declares their conversion to JSON.
 */
#pragma once
// An attached file's text, and every refusal to read one.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tuvo::attachments {

struct Attachment {
  std::string name;
  std::string type_label;
  // The length of the file's bytes, not of `text`.
  uint64_t size_bytes = 0;
  std::string text;
  bool truncated = false;
};

enum class AttachmentErrorKind { TooLarge, Unsupported, Binary, Empty, Folder, Unreadable, Timeout, ZipBomb };

struct AttachmentError {
  AttachmentErrorKind kind = AttachmentErrorKind::Unreadable;
  std::string message;
};

std::string_view kind_name(AttachmentErrorKind kind);
Json serialize_attachment(const Attachment& attachment);
Json serialize_attachment_error(const AttachmentError& error);

}  // namespace tuvo::attachments
