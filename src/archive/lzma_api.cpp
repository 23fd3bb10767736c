#include "archive/lzma_api.hpp"

namespace kalmira {

Result<LzmaApi> load_lzma() {
  auto opened = LazyLibrary::open({"liblzma.so.5", "liblzma.5.dylib"});
  if (!opened) return fail(opened.error());
  const LazyLibrary& library = *opened;
  LzmaApi api;
  KALMIRA_LZMA_SYMBOLS(KALMIRA_RESOLVE_SYMBOL)
  return api;
}

}  // namespace kalmira
