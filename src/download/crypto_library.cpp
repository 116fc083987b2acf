/*
 * Opens libcrypto at run time and collects the digest functions in a table, which load_crypto
 * obtains through load_once. A library that cannot be opened or lacks an entry gives an error
 * instead of a table.
 */
#include "download/crypto_library.h"

#include <string>

#include "platform/shared_library.h"

namespace tuvo::download {
namespace {

constexpr const char* kWhat = "the cryptography library";
constexpr const char* kLibrary = "libcrypto.so.3";

Result<CryptoLibrary> load() {
  // Kept for the life of the process, like the library's own global state.
  auto library = platform::open_shared_library(kLibrary, kWhat);
  if (!library) return Err{library.error()};
  CryptoLibrary api;
  // Names below omit this prefix: "sha256" stands for EVP_sha256.
  platform::EntryBinder bind(*library, "EVP_", kWhat);
  bind("MD_CTX_new", api.md_ctx_new);
  bind("MD_CTX_free", api.md_ctx_free);
  bind("sha256", api.sha256);
  bind("DigestInit_ex", api.digest_init);
  bind("DigestUpdate", api.digest_update);
  bind("DigestFinal_ex", api.digest_final);
  if (auto bound = bind.bound(); !bound) return Err{bound.error()};
  return api;
}

}  // namespace

Result<const CryptoLibrary*> load_crypto() {
  return platform::load_once(load);
}

}  // namespace tuvo::download
