#include "download/curl_library.hpp"

namespace kalmira {

namespace {

Result<CurlApi> load_curl() {
  auto opened = LazyLibrary::open({"libcurl.so.4", "libcurl.4.dylib", "libcurl.dylib"});
  if (!opened) return fail(opened.error());
  const LazyLibrary& library = *opened;
  CurlApi api;
  KALMIRA_CURL_SYMBOLS(KALMIRA_RESOLVE_SYMBOL)
  // Runs once, before any handle exists, from whichever thread asks first.
  if (const CURLcode code = api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail(std::string("cannot initialise libcurl: ") + api.curl_easy_strerror(code));
  }
  return api;
}

}  // namespace

Result<const CurlApi*> curl_api() {
  static const Result<CurlApi> loaded = load_curl();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace kalmira
