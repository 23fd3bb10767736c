// The program built for the loopback mirror of the demo and the end-to-end tests: the same program
// with its links on 127.0.0.1 and the mirror's throwaway CA trusted on top of the system's.
#include "app/program.hpp"

int main() {
  return kalmira::run_program(kalmira::Endpoints{
      .catalogue_url = KALMIRA_LOOPBACK_CATALOGUE_URL,
      .fallback_base_url = KALMIRA_LOOPBACK_FALLBACK_BASE_URL,
      .https = {.extra_ca_file = KALMIRA_LOOPBACK_CA_FILE},
  });
}
