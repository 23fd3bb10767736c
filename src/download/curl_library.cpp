#include "download/curl_library.hpp"

namespace kalmira {

namespace {

// Each name is tried in turn when resolving the table.
KALMIRA_DEFINE_LOADER(load_curl_symbols, CurlApi, KALMIRA_CURL_SYMBOLS, "libcurl.so.4", "libcurl.4.dylib",
                      "libcurl.dylib")

Result<CurlApi> load_curl() {
  auto loaded = load_curl_symbols();
  // A failure to resolve the symbols is passed on before curl_global_init is ever called.
  if (!loaded) return loaded;
  CurlApi& api = *loaded;
  // Runs once, before any handle exists, from whichever thread asks first.
  if (const CURLcode code = api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail(std::string("cannot initialise libcurl: ") + api.curl_easy_strerror(code));
  }
  return loaded;
}

}  // namespace

Result<const CurlApi*> curl_api() {
  // A function-local static is initialised once even when several threads ask together, so
  // curl_global_init runs once and every call sees its outcome.
  static const Result<CurlApi> loaded = load_curl();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace kalmira
