#include "download/crypto_library.hpp"

namespace kalmira {

namespace {

Result<CryptoApi> load_crypto() {
  auto opened = LazyLibrary::open({"libcrypto.so.3"});
  if (!opened) return fail(opened.error());
  const LazyLibrary& library = *opened;
  CryptoApi api;
  KALMIRA_CRYPTO_SYMBOLS(KALMIRA_RESOLVE_SYMBOL)
  return api;
}

}  // namespace

Result<const CryptoApi*> crypto_api() {
  static const Result<CryptoApi> loaded = load_crypto();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace kalmira
