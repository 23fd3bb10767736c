// The part of ISA-L that unpacking uses, resolved when a package is first unpacked, so that a warm
// start maps no library but the C library.
#pragma once

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "common/result.hpp"
#include "platform/lazy_library.hpp"

// clang-format off
#define KALMIRA_ISAL_SYMBOLS(X) \
  X(isal_inflate_init)          \
  X(isal_inflate)               \
  X(crc32_gzip_refl)
// clang-format on

namespace kalmira {

struct IsalApi {
  KALMIRA_ISAL_SYMBOLS(KALMIRA_SYMBOL_FIELD)
};

// Loads ISA-L (once; later calls only count a reference) and resolves its entry points.
Result<IsalApi> load_isal();

}  // namespace kalmira
