#include "archive/isal_api.hpp"

namespace kalmira {

Result<IsalApi> load_isal() {
  auto opened = LazyLibrary::open({"libisal.so.2", "libisal.2.dylib"});
  if (!opened) return fail(opened.error());
  const LazyLibrary& library = *opened;
  IsalApi api;
  KALMIRA_ISAL_SYMBOLS(KALMIRA_RESOLVE_SYMBOL)
  return api;
}

}  // namespace kalmira
