#pragma once
// libcrypto (OpenSSL), opened on first use and kept out of the program's global symbol scope:
// only a download needs a digest, while every library in that scope lengthens each later symbol
// lookup (the graphics drivers make tens of thousands while the windows open).

#include <openssl/evp.h>

#include "base/result.h"

namespace tuvo::download {

// The entry points of libcrypto that the SHA-256 digest takes, each as libcrypto declares it.
struct CryptoLibrary {
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
};

// Opens the library once per process and keeps it; thread-safe, and every call answers what the
// first one found.
Result<const CryptoLibrary*> load_crypto();

}  // namespace tuvo::download
