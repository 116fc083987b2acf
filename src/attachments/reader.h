#pragma once
// Turns an attached file (name and bytes) into prompt-ready text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/pdf.h"
#include "attachments/records.h"
#include "base/result.h"

namespace tuvo::attachments {

inline constexpr uint64_t kMaxFileBytes = 5'242'880;
inline constexpr size_t kNulProbeBytes = 8'192;
inline constexpr size_t kMaxTextChars = 1'000'000;
inline constexpr size_t kMaxNameChars = 200;

struct ReaderOptions {
  PdfOptions pdf;
};

Result<Attachment, AttachmentError> read_attachment(std::string_view name, std::string_view bytes,
                                                    const ReaderOptions& options = {});
Result<Attachment, AttachmentError> check_attachment_file(const std::filesystem::path& path,
                                                          const ReaderOptions& options = {});

// Lone CR and CRLF become LF, then control and invisible formatting characters are dropped.
std::string sanitize_text(std::string_view text);
std::string clean_attachment_name(std::string_view name);
std::string decode_file_name(std::string_view header_value);
// The lower-cased extension, or nothing ("a.tar.gz" gives "gz"; ".env" and "notes." give none).
std::optional<std::string> file_extension(std::string_view name);
std::string size_message(uint64_t bytes);

}  // namespace tuvo::attachments
