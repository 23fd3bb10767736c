// The part of liblzma that the ZIP path uses for LZMA and XZ entries, resolved when the first such
// entry comes.
#pragma once

#include <lzma.h>

#include "common/result.hpp"
#include "platform/lazy_library.hpp"

// clang-format off
#define KALMIRA_LZMA_SYMBOLS(X) \
  X(lzma_alone_decoder)         \
  X(lzma_stream_decoder)        \
  X(lzma_code)                  \
  X(lzma_end)
// clang-format on

namespace kalmira {

struct LzmaApi {
  KALMIRA_LZMA_SYMBOLS(KALMIRA_SYMBOL_FIELD)
};

// Loads liblzma (once; later calls only count a reference) and resolves its entry points.
Result<LzmaApi> load_lzma();

}  // namespace kalmira
