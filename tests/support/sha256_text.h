#pragma once
// The SHA-256 of bytes held in memory, as the downloads expect it: 64 lower-case digits.

#include <string>
#include <string_view>

#include "download/sha256.h"

namespace tuvo::test {

inline std::string sha256_of(std::string_view bytes) {
  auto sha = download::Sha256::create().value();
  sha.update(bytes);
  return download::format_hex_digest(sha.finish().value());
}

}  // namespace tuvo::test
