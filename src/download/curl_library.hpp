// libcurl's entry points, resolved from the shared library on first use: the warm start never
// loads it, and the program does not link it.
#pragma once

// The header's type-checking macros would rewrite calls through the table below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "common/result.hpp"
#include "platform/lazy_library.hpp"

namespace kalmira {

// clang-format off
// clang-format off
#define KALMIRA_CURL_SYMBOLS(X)                                                                     \
  X(curl_global_init)                                                                               \
  X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_getinfo) X(curl_easy_pause)                    \
  X(curl_easy_cleanup) X(curl_easy_strerror)                                                        \
  X(curl_multi_init) X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform)     \
  X(curl_multi_poll) X(curl_multi_info_read) X(curl_multi_strerror) X(curl_multi_cleanup)
// clang-format on
// clang-format on

struct CurlApi {
  KALMIRA_CURL_SYMBOLS(KALMIRA_SYMBOL_FIELD)
};

// Loads and initialises libcurl once per process; later calls give the same table (or the same
// failure text).
Result<const CurlApi*> curl_api();

}  // namespace kalmira
