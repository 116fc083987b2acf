#include "attachments/docx.h"

#include <zip.h>

#include "attachments/xml_reader.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "platform/zip_library.h"

namespace tuvo::attachments {
namespace {

AttachmentError damaged() {
  return {AttachmentErrorKind::Unreadable, "This Word file could not be read (it may be damaged)."};
}
AttachmentError too_much_text() {
  return {AttachmentErrorKind::ZipBomb, "This Word file expands to far too much text to open safely."};
}

// Both "w:t" and "t" give "t", so the namespace prefix a document uses does not matter.
std::string_view local_name(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// What a reference stands for, or nothing.
void append_reference(std::string& out, std::string_view ref) {
  if (ref == "amp")
    out.push_back('&');
  else if (ref == "lt")
    out.push_back('<');
  else if (ref == "gt")
    out.push_back('>');
  else if (ref == "quot")
    out.push_back('"');
  else if (ref == "apos")
    out.push_back('\'');
  else if (ref.size() > 1 && ref.front() == '#') {
    auto digits = ref.substr(1);
    int base = 10;
    if (digits.front() == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    uint32_t value = 0;
    for (char c : digits) {
      const int d = hex_digit_value(c);
      if (d < 0 || d >= base) return;
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
      if (value > 0x10FFFF) return;
    }
    // Characters XML allows.
    bool valid = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                 (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
    if (valid) append_utf8(out, value);
  }
}

}  // namespace

Result<std::string, AttachmentError> collect_docx_text(std::string_view xml) {
  std::string out;
  bool in_run = false;
  bool ok = read_xml(xml, [&](const XmlEvent& event) {
    const auto name = local_name(event.value);
    switch (event.type) {
      case XmlEventType::StartTag:
        // Text counts only between the start and end of a "t" element, which keeps the white space
        // between other tags out of the result.
        if (name == "t")
          in_run = true;
        else if (name == "tab")
          out.push_back('\t');
        else if (name == "br" || name == "cr")
          out.push_back('\n');
        break;
      case XmlEventType::EmptyTag:
        if (name == "tab")
          out.push_back('\t');
        else if (name == "br" || name == "cr")
          out.push_back('\n');
        break;
      case XmlEventType::EndTag:
        // Ends each paragraph with a line break, so paragraphs "a" and "b" give "a\nb\n".
        if (name == "p")
          out.push_back('\n');
        else if (name == "t")
          in_run = false;
        break;
      case XmlEventType::Text:
        if (in_run) out.append(event.value);
        break;
      case XmlEventType::Reference:
        // References come as events of their own: "a &amp; b" arrives as text, reference, text,
        // and is put together again in order.
        if (in_run) append_reference(out, event.value);
        break;
      default: break;
    }
  });
  if (!ok) return Err{damaged()};
  return out;
}

Result<std::string, AttachmentError> extract_docx_text(std::string_view bytes) {
  auto library = platform::load_zip();
  if (!library) {
    return Err{AttachmentError{AttachmentErrorKind::Unreadable,
                               format("This Word file could not be read: {}", library.error())}};
  }
  const platform::ZipLibrary& zip = **library;
  zip_error_t error;
  zip.error_init(&error);
  // The 0 leaves the bytes with the caller: the archive reads from them in place, and is closed
  // before this function returns.
  zip_source_t* source = zip.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip.error_fini(&error);
    return Err{damaged()};
  }
  // An opened archive takes over the source. ZIP_CHECKCONS also refuses files whose zip headers
  // contradict each other.
  platform::ZipArchive archive(zip.open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error),
                               platform::ZipArchiveCloser{&zip});
  zip.error_fini(&error);
  if (!archive) {
    // A failed open leaves the source with us, so it has to be freed here; after a successful one
    // this would free it twice.
    zip.source_free(source);
    return Err{damaged()};
  }
  const zip_int64_t members = zip.get_num_entries(archive.get(), 0);
  if (members < 0) return Err{damaged()};
  if (static_cast<uint64_t>(members) > kMaxDocxMembers) {
    return Err{AttachmentError{AttachmentErrorKind::ZipBomb, "This Word file is not safe to open."}};
  }
  const zip_int64_t index = zip.name_locate(archive.get(), "word/document.xml", ZIP_FL_ENC_RAW);
  if (index < 0) return Err{damaged()};
  zip_stat_t info;
  zip.stat_init(&info);
  if (zip.stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &info) != 0) return Err{damaged()};
  // An early way out on the size the archive declares. That figure may be absent or false, so the
  // loop below counts the real bytes as well.
  if ((info.valid & ZIP_STAT_SIZE) && info.size > kMaxDocumentXmlBytes) return Err{too_much_text()};

  platform::ZipMember member(zip.fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0),
                             platform::ZipMemberCloser{&zip});
  if (!member) return Err{damaged()};
  std::string xml;
  xml.reserve(static_cast<size_t>(info.valid & ZIP_STAT_SIZE ? info.size : 0));
  char buffer[65'536];
  // One byte past the limit, so that a document of exactly 26,214,400 bytes passes and one with a
  // byte more is told apart without unpacking the rest.
  const uint64_t cap = kMaxDocumentXmlBytes + 1;
  while (xml.size() < cap) {
    zip_int64_t n = zip.fread(member.get(), buffer, std::min<uint64_t>(sizeof buffer, cap - xml.size()));
    if (n < 0) return Err{damaged()};
    if (n == 0) break;
    xml.append(buffer, static_cast<size_t>(n));
  }
  if (xml.size() > kMaxDocumentXmlBytes) return Err{too_much_text()};
  return collect_docx_text(xml);
}

}  // namespace tuvo::attachments
