#pragma once
// Writes small PDF files for tests: pages of text, pages without text, and a document that
// needs a password.

#include <string>
#include <vector>

namespace tuvo::attachments::test_support {

// Each page's content stream as given; text pages use the font /F1.
inline std::string build_pdf(const std::vector<std::string>& page_streams, bool encrypted = false) {
  std::vector<std::string> objects;
  std::string kids;
  const size_t first_page = 4;
  for (size_t i = 0; i < page_streams.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_streams.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < page_streams.size(); ++i) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
        std::to_string(first_page + 2 * i + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(page_streams[i].size()) + " >>\nstream\n" + page_streams[i] +
                      "\nendstream");
  }
  if (encrypted) {
    // The standard handler with a user password that is not empty: nothing opens it without one.
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + std::string(64, 'A') + "> /U <" +
                      std::string(64, 'B') + "> >>");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (encrypted)
    out += " /Encrypt " + std::to_string(objects.size()) +
           " 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]";
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string text_page(const std::string& text) {
  return "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
}
inline std::string drawing_page() {
  return "0.5 g 72 72 200 200 re f";
}

}  // namespace tuvo::attachments::test_support
