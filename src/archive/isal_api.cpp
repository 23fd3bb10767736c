/*
 * Defines load_isal over the listed ISA-L entry points and library names.
 */
#include "archive/isal_api.hpp"

namespace kalmira {

KALMIRA_DEFINE_LOADER(load_isal, IsalApi, KALMIRA_ISAL_SYMBOLS, "libisal.so.2", "libisal.2.dylib")

}  // namespace kalmira
