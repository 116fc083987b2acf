#pragma once
// PDF text, extracted by the helper executable "tuvo-pdf-text" in a separate, resource-limited
// process that is killed at the deadline: a crash or hang in the PDF library never reaches the app.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/records.h"
#include "base/result.h"

namespace tuvo::attachments {

inline constexpr const char* kPdfHelperName = "tuvo-pdf-text";
// Exit code of the helper when the PDF library refuses the document.
inline constexpr int kPdfHelperRefused = 3;
inline constexpr size_t kMaxPdfTextBytes = 16u << 20;

struct PdfOptions {
  // Empty: the helper beside the running executable.
  std::optional<std::filesystem::path> helper;
  std::chrono::milliseconds deadline{15'000};
};

// The helper beside the running executable (its folder from /proc/self/exe).
std::filesystem::path default_pdf_helper();

Result<std::string, AttachmentError> extract_pdf_text(std::string_view bytes, const PdfOptions& options = {});

}  // namespace tuvo::attachments
