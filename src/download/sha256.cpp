/*
 * Computes SHA-256 digests through libcrypto, either piece by piece or for a whole file. create
 * starts a digest, update feeds it and finish ends it; hash_partial_file runs that same sequence
 * over a file's blocks. A failed update is only remembered in the shared State, and finish reports
 * it.
 */
#include "download/sha256.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "download/crypto_library.h"
#include "download/file_util.h"
#include "platform/regular_file.h"

namespace tuvo::download {
namespace {

Err<std::string> cannot_compute(const std::string& why) {
  return fail("the checksum cannot be computed: " + why);
}

}  // namespace

// Owns the digest context and frees it through `api`, which is held by reference and so must
// outlive the State.
struct Sha256::State {
  State(const CryptoLibrary& api, EVP_MD_CTX* ctx) : api(api), ctx(ctx) {}
  ~State() { api.md_ctx_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const CryptoLibrary& api;
  EVP_MD_CTX* ctx;
  bool refused = false;  // an update the library did not take: there is no digest to give
};

Result<Sha256> Sha256::create() {
  auto api = load_crypto();
  if (!api) return cannot_compute(api.error());
  EVP_MD_CTX* ctx = (*api)->md_ctx_new();
  if (ctx == nullptr) return cannot_compute("the cryptography library could not start a digest");
  // From here the State owns `ctx`, so the early return below frees it too.
  auto state = std::make_unique<State>(**api, ctx);
  if ((*api)->digest_init(ctx, (*api)->sha256(), nullptr) != 1) {
    return cannot_compute("the cryptography library could not start a digest");
  }
  return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because State is incomplete in the header. A moved-from object has no State, so
// update and finish must not be called on it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (state_->refused) return;
  if (state_->api.digest_update(state_->ctx, bytes.data(), bytes.size()) != 1) state_->refused = true;
}

Result<std::array<uint8_t, 32>> Sha256::finish() {
  std::array<uint8_t, 32> out{};
  unsigned int length = 0;
  // A refused update skips digest_final. Call finish once, as the last step: the context takes no
  // more data afterwards.
  if (state_->refused || state_->api.digest_final(state_->ctx, out.data(), &length) != 1 || length != out.size()) {
    return cannot_compute("the cryptography library failed while hashing");
  }
  return out;
}

std::string format_hex_digest(const std::array<uint8_t, 32>& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t byte : digest) {
    // The high half comes first: 0xA7 gives "a7".
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

Result<std::string> hash_partial_file(const std::filesystem::path& path) {
  auto fd = platform::open_regular_file(path);
  if (!fd) return fail(fd.error().message);
  auto sha = Sha256::create();
  if (!sha) return Err{sha.error()};
  std::vector<char> buffer(262'144);
  while (true) {
    ssize_t n = read_some(fd->get(), buffer.data(), buffer.size());
    if (n < 0) return fail(std::error_code(errno, std::generic_category()).message());
    if (n == 0) break;
    sha->update({buffer.data(), static_cast<size_t>(n)});
  }
  auto digest = sha->finish();
  if (!digest) return Err{digest.error()};
  return format_hex_digest(*digest);
}

}  // namespace tuvo::download
