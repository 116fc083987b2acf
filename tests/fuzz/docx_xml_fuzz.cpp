// Feeds arbitrary bytes to the XML reader and to the Word text walk.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "attachments/docx.h"
#include "attachments/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t events = 0;
  tuvo::attachments::read_xml(input, [&](const tuvo::attachments::XmlEvent&) { ++events; });
  (void)tuvo::attachments::collect_docx_text(input);
  if (size > 4 && input.starts_with("PK")) (void)tuvo::attachments::extract_docx_text(input);
  return 0;
}
