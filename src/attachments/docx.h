#pragma once
// The text of a Word document's body (word/document.xml), read under zip-bomb limits.

#include <cstdint>
#include <string>
#include <string_view>

#include "attachments/records.h"
#include "base/result.h"

namespace tuvo::attachments {

inline constexpr uint64_t kMaxDocxMembers = 20'000;
inline constexpr uint64_t kMaxDocumentXmlBytes = 26'214'400;

Result<std::string, AttachmentError> extract_docx_text(std::string_view bytes);
Result<std::string, AttachmentError> collect_docx_text(std::string_view xml);

}  // namespace tuvo::attachments
