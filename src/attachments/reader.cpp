/*
 * Turns a file's name and bytes into cleaned, length-limited text, or into an error with a
 * message. The size is checked first, then the lower-cased extension picks PDF extraction, DOCX
 * extraction, plain text or refusal. All three text routes meet again in one clean-up: sanitize,
 * trim, refuse if empty, cut. The functions here share no mutable state, so the only order that
 * matters is the one inside each function.
 */
#include "attachments/reader.h"

#include <array>

#include "attachments/docx.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tuvo::attachments {
namespace {

// Entries must be lower case and without the dot, since they are compared exactly with what
// file_extension returns. The array size has to grow with the list.
constexpr std::array<std::string_view, 55> kTextExtensions{
    "txt", "md",  "markdown", "csv", "tsv",  "json",  "jsonl",  "log",        "yaml", "yml",   "toml",
    "ini", "cfg", "conf",     "xml", "html", "htm",   "css",    "scss",       "js",   "mjs",   "cjs",
    "jsx", "ts",  "tsx",      "py",  "rs",   "go",    "java",   "kt",         "kts",  "swift", "c",
    "h",   "cc",  "cpp",      "hpp", "cs",   "rb",    "php",    "sh",         "bash", "zsh",   "ps1",
    "bat", "sql", "r",        "lua", "dart", "scala", "gradle", "properties", "tex",  "rst",   "env"};

// Refused by name, before the content is looked at. Some of these, such as svg or rtf, are usually
// free of NUL bytes and would otherwise be taken as text.
constexpr std::array<std::string_view, 60> kRefusedExtensions{
    "png", "jpg", "jpeg",   "gif",  "webp", "bmp",  "tif",   "tiff",    "heic",  "heif", "ico",   "svg",
    "mp3", "wav", "m4a",    "flac", "ogg",  "mp4",  "mov",   "avi",     "mkv",   "webm", "zip",   "tar",
    "gz",  "bz2", "7z",     "rar",  "exe",  "dll",  "dmg",   "pkg",     "app",   "so",   "dylib", "bin",
    "iso", "doc", "xls",    "xlsx", "ppt",  "pptx", "pages", "numbers", "key",   "odt",  "rtf",   "epub",
    "psd", "ai",  "sketch", "fig",  "ttf",  "otf",  "woff",  "woff2",   "class", "jar",  "o",     "a"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  for (auto entry : table) {
    if (entry == value) return true;
  }
  return false;
}

AttachmentError error(AttachmentErrorKind kind, std::string message) {
  return {kind, std::move(message)};
}

bool has_nul_prefix(std::string_view bytes) {
  return bytes.substr(0, kNulProbeBytes).find('\0') != std::string_view::npos;
}

// Tab and LF are the only control characters kept. CR counts as dropped here, so sanitize_text has
// to turn it into LF before asking. The zero-width joiner U+200D is not in the list, so joined
// emoji stay whole.
bool dropped(char32_t c) {
  if (c < 0x20) return c != 0x09 && c != 0x0A;
  if (c >= 0x7F && c <= 0x9F) return true;
  return c == 0x200B || c == 0x200C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Cuts valid UTF-8 to at most `limit` scalar values; answers whether it cut.
bool cut_chars(std::string& s, size_t limit) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    // Tested before decoding, so text of exactly `limit` characters is not reported as cut. With
    // limit 2, "aéb" is cut at byte 3, after the two-byte é and never inside it.
    if (count == limit) {
      s.resize(i);
      return true;
    }
    decode_utf8_char(s, i);
    ++count;
  }
  return false;
}

}  // namespace

std::string size_message(uint64_t bytes) {
  // The 5 restates kMaxFileBytes (5 * 1,048,576) and must change with it.
  return format("This file is {:.1f} MB; the limit is {} MB per file.", static_cast<double>(bytes) / 1'048'576.0, 5);
}

std::optional<std::string> file_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) {
    // ASCII letters only, independent of the locale: "Report.PDF" gives "pdf".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string sanitize_text(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  size_t i = 0;
  while (i < input.size()) {
    char32_t c = decode_utf8_char(input, i);
    if (c == '\r') {
      // CRLF and a lone CR are both one line end.
      if (i < input.size() && input[i] == '\n') ++i;
      out.push_back('\n');
      continue;
    }
    if (dropped(c)) continue;
    append_utf8(out, c);
  }
  return out;
}

std::string clean_attachment_name(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string clean = sanitize_text(name);
  for (auto& c : clean) {
    // sanitize_text lets tab and LF through; a name has to stay on one line.
    if (c == '\t' || c == '\n') c = ' ';
  }
  clean = text::trim_white_space(clean);
  if (clean.empty()) return "attachment";
  cut_chars(clean, kMaxNameChars);
  return clean;
}

std::string decode_file_name(std::string_view value) {
  // Raw bytes are gathered first and validated at the end, because one character may span several
  // escapes: "%C3%A9" is two bytes but one é. An incomplete or non-hex escape stays as written.
  std::string bytes;
  for (size_t i = 0; i < value.size(); ++i) {
    const bool escape = value[i] == '%' && i + 2 < value.size();
    const int high = escape ? hex_digit_value(value[i + 1]) : -1;
    const int low = escape ? hex_digit_value(value[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      bytes.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      bytes.push_back(value[i]);
    }
  }
  return text::to_valid_utf8(bytes);
}

Result<Attachment, AttachmentError> read_attachment(std::string_view name, std::string_view bytes,
                                                    const ReaderOptions& options) {
  if (bytes.size() > kMaxFileBytes) return Err{error(AttachmentErrorKind::TooLarge, size_message(bytes.size()))};
  const auto extension = file_extension(name);
  enum class Kind { Pdf, Docx, Text } kind = Kind::Text;
  std::string label;
  if (extension == "pdf") {
    kind = Kind::Pdf;
    label = "pdf";
  } else if (extension == "docx") {
    kind = Kind::Docx;
    label = "docx";
  } else if (extension && contains(kTextExtensions, *extension)) {
    label = *extension;
  } else if (extension && contains(kRefusedExtensions, *extension)) {
    return Err{error(AttachmentErrorKind::Unsupported,
                     format("{} is not supported yet.", format("This kind of file (.{})", *extension)))};
  } else {
    // An unknown or absent extension is judged by content: a NUL in the first kNulProbeBytes means
    // unsupported, otherwise the file is read as text.
    if (has_nul_prefix(bytes)) {
      return Err{error(AttachmentErrorKind::Unsupported, format("{} is not supported yet.", "This kind of file"))};
    }
    label = extension ? *extension : "text";
  }

  std::string raw;
  if (kind == Kind::Pdf) {
    auto text = extract_pdf_text(bytes, options.pdf);
    if (!text.ok()) return Err{text.error()};
    raw = std::move(text.value());
  } else if (kind == Kind::Docx) {
    auto text = extract_docx_text(bytes);
    if (!text.ok()) return Err{text.error()};
    raw = std::move(text.value());
  } else {
    // Only a listed text extension can fail here, as the unknown ones were probed above. PDF and
    // DOCX skip the probe because their bytes may properly contain NUL.
    if (has_nul_prefix(bytes)) {
      return Err{error(AttachmentErrorKind::Binary, "This file looks like a binary file, not text.")};
    }
    raw = text::to_valid_utf8(bytes);
  }

  std::string clean = text::trim_white_space(sanitize_text(raw));
  // Tested after cleaning, so a file holding just white space or invisible characters also counts
  // as empty.
  if (clean.empty()) {
    return Err{error(AttachmentErrorKind::Empty,
                     kind == Kind::Pdf ? "No text found in this PDF (a scanned PDF has only pictures of text)."
                                       : "This file has no text in it.")};
  }
  Attachment attachment;
  // Cutting after the trim keeps leading white space from using up the limit.
  attachment.truncated = cut_chars(clean, kMaxTextChars);
  attachment.name = clean_attachment_name(name);
  attachment.type_label = std::move(label);
  // The size of the file as received, not of the extracted text.
  attachment.size_bytes = bytes.size();
  attachment.text = std::move(clean);
  return attachment;
}

}  // namespace tuvo::attachments
