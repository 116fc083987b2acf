#pragma once
// The SHA-256 of bytes held in memory, as the downloads expect it: 64 lower-case digits.

#include <string>

#include "download/sha256.h"

namespace tuvo::test {

inline std::string sha256_of(const std::string& bytes) {
  download::Sha256 sha;
  sha.update(bytes);
  return download::format_hex_digest(sha.finish());
}

}  // namespace tuvo::test
