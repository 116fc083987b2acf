/*
 * Packs named byte strings into a zip archive on disk and hands the archive back as bytes. Two
 * wrappers sit on top: body puts a fragment inside a complete XML document, and docx stores that
 * document beside a content types member.
 */
#pragma once
// Builds Word files (zip archives) for tests.

#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace tuvo::attachments::test_support {

inline std::string build_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  tuvo::test::TempDir dir;
  const std::string path = (dir.path() / "doc.docx").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return {};
  for (const auto& [name, data] : members) {
    // The last argument, 0, leaves ownership of the buffer with the caller. libzip reads the bytes
    // when zip_close writes the archive, so members must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  zip_close(archive);
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string body(const std::string& inner) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         "\r\n"
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         inner + "</w:body></w:document>";
}

inline std::string docx(const std::string& inner) {
  return build_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", body(inner)}});
}

}  // namespace tuvo::attachments::test_support
