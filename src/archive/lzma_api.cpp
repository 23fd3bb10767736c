/*
 * Defines load_lzma, which fills an LzmaApi with the symbols KALMIRA_LZMA_SYMBOLS lists.
 */
#include "archive/lzma_api.hpp"

namespace kalmira {

KALMIRA_DEFINE_LOADER(load_lzma, LzmaApi, KALMIRA_LZMA_SYMBOLS, "liblzma.so.5", "liblzma.5.dylib")

}  // namespace kalmira
