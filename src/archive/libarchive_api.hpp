// The part of libarchive that the ZIP path uses to decode deflate, bzip2, Zstandard and PPMd
// entries, resolved when the first such entry comes, so that neither the warm start nor the tar
// path ever loads it.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "common/result.hpp"
#include "platform/lazy_library.hpp"

// clang-format off
#define KALMIRA_LIBARCHIVE_SYMBOLS(X)           \
  X(archive_read_new)                           \
  X(archive_read_free)                          \
  X(archive_read_support_format_zip_streamable) \
  X(archive_read_open2)                         \
  X(archive_read_next_header)                   \
  X(archive_read_data)                          \
  X(archive_errno)                              \
  X(archive_error_string)
// clang-format on

namespace kalmira {

struct LibarchiveApi {
  KALMIRA_LIBARCHIVE_SYMBOLS(KALMIRA_SYMBOL_FIELD)
};

// Loads libarchive once per call site's need; the library stays loaded.
Result<LibarchiveApi> load_libarchive();

}  // namespace kalmira
