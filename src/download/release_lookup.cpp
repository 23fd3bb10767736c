#include "download/release_lookup.hpp"

#include <istream>

#include "download/release_catalogue.hpp"
#include "download/response_body_buffer.hpp"

namespace kalmira {

Result<JavaRelease> query_catalogue(const Endpoints& endpoints) {
  auto response = HttpsResponse::get(endpoints.catalogue_url + "?" + catalogue_query(), endpoints.https);
  if (!response) return fail(response.error());
  ResponseBodyBuffer body(*response);
  std::istream stream(&body);
  auto release = read_catalogue(stream);
  // A body that broke off may still have ended on a complete answer; it is no answer then.
  if (!body.failure().empty()) return fail(body.failure());
  return release;
}

JavaRelease find_release(const Endpoints& endpoints) {
  auto release = query_catalogue(endpoints);
  if (release) return std::move(*release);
  return fallback_release(endpoints.fallback_base_url);
}

}  // namespace kalmira
