#include "download/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "download/file_util.h"
#include "platform/regular_file.h"

namespace tuvo::download {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, out.data(), &length);
  return out;
}

std::string format_hex_digest(const std::array<uint8_t, 32>& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t byte : digest) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

Result<std::string> hash_partial_file(const std::filesystem::path& path) {
  auto fd = platform::open_regular_file(path);
  if (!fd) return fail(fd.error().message);
  Sha256 sha;
  std::vector<char> buffer(262'144);
  while (true) {
    ssize_t n = read_some(fd->get(), buffer.data(), buffer.size());
    if (n < 0) return fail(std::error_code(errno, std::generic_category()).message());
    if (n == 0) break;
    sha.update({buffer.data(), static_cast<size_t>(n)});
  }
  return format_hex_digest(sha.finish());
}

}  // namespace tuvo::download
