// The message digests of the TLS library that libcurl brings into the process, resolved from the
// shared library on first use as libcurl's own entry points are: the warm start never loads it.
// (A macOS build would take its digests from CommonCrypto.)
#pragma once

#include <openssl/evp.h>

#include "common/result.hpp"
#include "platform/lazy_library.hpp"

namespace kalmira {

// clang-format off
// clang-format off
#define KALMIRA_CRYPTO_SYMBOLS(X)                                                                   \
  X(EVP_sha1) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free)                                                  \
  X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)
// clang-format on
// clang-format on

struct CryptoApi {
  KALMIRA_CRYPTO_SYMBOLS(KALMIRA_SYMBOL_FIELD)
};

// Loads the library once per process; later calls give the same table (or the same failure text).
Result<const CryptoApi*> crypto_api();

}  // namespace kalmira
