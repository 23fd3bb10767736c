// The program as shipped: the vendor's catalogue, the public fallback link and the build's extra
// trusted CA bundle (empty unless configured).
#include "app/program.hpp"
#include "build_config.hpp"

int main() {
  return kalmira::run_program(kalmira::Endpoints{
      .catalogue_url = kalmira::build::kCatalogueUrl,
      .fallback_base_url = kalmira::build::kFallbackBaseUrl,
      .https = {.extra_ca_file = kalmira::build::kExtraCaFile},
  });
}
