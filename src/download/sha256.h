#pragma once
// Incremental SHA-256 (OpenSSL) and its lower-case hexadecimal form.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace tuvo::download {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  std::array<uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string format_hex_digest(const std::array<uint8_t, 32>& digest);
// SHA-256 of a whole regular file (a link is not followed), read in blocks of 256 KiB.
Result<std::string> hash_partial_file(const std::filesystem::path& path);

}  // namespace tuvo::download
