#pragma once
// Reading a whole file in tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tuvo::test {

// The file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tuvo::test
