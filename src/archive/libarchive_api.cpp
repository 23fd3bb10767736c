#include "archive/libarchive_api.hpp"

namespace kalmira {

Result<LibarchiveApi> load_libarchive() {
  auto opened = LazyLibrary::open({"libarchive.so.13", "libarchive.13.dylib"});
  if (!opened) return fail(opened.error());
  const LazyLibrary& library = *opened;
  LibarchiveApi api;
  KALMIRA_LIBARCHIVE_SYMBOLS(KALMIRA_RESOLVE_SYMBOL)
  return api;
}

}  // namespace kalmira
