// The endpoints and the extra trusted CA this program was built with. Kept in a file of its own so
// that a build variant (the loopback demo program) can link its own definitions instead.
#include "build_config.hpp"
#include "download/release_lookup.hpp"

#ifdef KALMIRA_VARIANT_CATALOGUE_URL
namespace kalmira::build_variant {
inline constexpr const char* kCatalogueUrl = KALMIRA_VARIANT_CATALOGUE_URL;
inline constexpr const char* kFallbackBaseUrl = KALMIRA_VARIANT_FALLBACK_BASE_URL;
inline constexpr const char* kExtraCaFile = KALMIRA_VARIANT_EXTRA_CA_FILE;
}  // namespace kalmira::build_variant
#define KALMIRA_SETTINGS build_variant
#else
#define KALMIRA_SETTINGS build
#endif

namespace kalmira {

HttpsOptions build_https_options() { return HttpsOptions{.extra_ca_file = KALMIRA_SETTINGS::kExtraCaFile}; }

Endpoints build_endpoints() {
  return Endpoints{
      .catalogue_url = KALMIRA_SETTINGS::kCatalogueUrl,
      .fallback_base_url = KALMIRA_SETTINGS::kFallbackBaseUrl,
      .https = build_https_options(),
  };
}

}  // namespace kalmira
