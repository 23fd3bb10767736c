/*
 * Defines load_libarchive over the listed libarchive entry points and library names.
 */
#include "archive/libarchive_api.hpp"

namespace kalmira {

KALMIRA_DEFINE_LOADER(load_libarchive, LibarchiveApi, KALMIRA_LIBARCHIVE_SYMBOLS, "libarchive.so.13",
                      "libarchive.13.dylib")

}  // namespace kalmira
