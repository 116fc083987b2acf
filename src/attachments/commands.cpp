/*
 * Answers the page's two attachment commands: one opens a file by its path, the other takes the
 * bytes from the request body and the name from a header. Both leave the work to the reader and
 * share one helper that resolves the call with the attachment or rejects it with the error. A
 * standard exception thrown while reading becomes a rejection too, so the page still gets an
 * answer.
 */
#include "attachments/commands.h"

#include <exception>

#include "attachments/reader.h"
#include "shell/command_args.h"

namespace tuvo::attachments {
namespace {

void answer(shell::Invocation& call, const Result<Attachment, AttachmentError>& result) {
  if (result.ok()) return call.responder.resolve(serialize_attachment(result.value()));
  call.responder.reject(serialize_attachment_error(result.error()));
}

Json could_not_read() {
  return serialize_attachment_error({AttachmentErrorKind::Unreadable, "This file could not be read."});
}

// Accepts tabs and printable ASCII. One other byte, such as 0xC3 from raw UTF-8, makes the caller
// keep the name "attachment".
bool plain_header(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

void attachment_from_path(shell::App&, shell::Invocation& call) {
  auto path = shell::arg<std::string>(call, "path");
  if (!path.ok()) return call.responder.reject(path.error());
  try {
    answer(call, check_attachment_file(path.value()));
  } catch (const std::exception&) {
    call.responder.reject(could_not_read());
  }
}

void attachment_from_bytes(shell::App&, shell::Invocation& call) {
  std::string name = "attachment";
  if (auto it = call.headers.find("x-file-name"); it != call.headers.end() && plain_header(it->second)) {
    name = decode_file_name(it->second);
  }
  if (!call.raw_body) {
    return call.responder.reject(
        serialize_attachment_error({AttachmentErrorKind::Unreadable, "The pasted file could not be read."}));
  }
  try {
    answer(call, read_attachment(name, *call.raw_body));
  } catch (const std::exception&) {
    call.responder.reject(could_not_read());
  }
}

}  // namespace tuvo::attachments
