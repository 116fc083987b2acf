#pragma once
// Incremental SHA-256 (libcrypto, opened when the first digest starts) and its lower-case
// hexadecimal form.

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
  // Fails, naming why, when libcrypto cannot be opened or cannot start the digest.
  static Result<Sha256> create();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of every byte given, or why it could not be computed.
  Result<std::array<uint8_t, 32>> finish();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

std::string format_hex_digest(const std::array<uint8_t, 32>& digest);
// SHA-256 of a whole regular file (a link is not followed), read in blocks of 256 KiB.
Result<std::string> hash_partial_file(const std::filesystem::path& path);

}  // namespace tuvo::download
