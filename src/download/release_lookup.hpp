// Which runtime to fetch: the first release in the vendor catalogue's answer, or the fixed
// fallback release when the catalogue cannot be asked or gives no usable answer.
#pragma once

#include <string>

#include "common/result.hpp"
#include "download/https_client.hpp"
#include "download/java_release.hpp"

namespace kalmira {

// Where the lookup goes: fixed when the program is built, and given by each program's entry.
struct Endpoints {
  std::string catalogue_url;      // the query string is appended after "?"
  std::string fallback_base_url;  // "/25+37/<filename>" is appended
  HttpsOptions https;
};

// Never fails and reports nothing: every failure of the lookup gives the fallback release. Asks
// the catalogue anew at every call.
JavaRelease find_release(const Endpoints& endpoints);

// The lookup alone, with the reason when it gives no release.
Result<JavaRelease> query_catalogue(const Endpoints& endpoints);

}  // namespace kalmira
