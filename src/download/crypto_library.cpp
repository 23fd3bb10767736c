/*
 * Loads the digest entry points named for libcrypto.so.3 once per process and hands out that one
 * table or failure.
 */
#include "download/crypto_library.hpp"

namespace kalmira {

namespace {

KALMIRA_DEFINE_LOADER(load_crypto, CryptoApi, KALMIRA_CRYPTO_SYMBOLS, "libcrypto.so.3")

}  // namespace

Result<const CryptoApi*> crypto_api() {
  static const Result<CryptoApi> loaded = load_crypto();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace kalmira
