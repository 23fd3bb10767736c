// The program built for the loopback mirror of the demo and the end-to-end tests: the same program
// with its links on 127.0.0.1 and the mirror's throwaway CA trusted on top of the system's. The
// mirror's port comes from KALMIRA_LOOPBACK_PORT, so that every run can use a free port of its own
// and two runs on one machine never meet.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/program.hpp"

namespace {

std::optional<int> mirror_port() {
  const char* text = std::getenv("KALMIRA_LOOPBACK_PORT");
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  int port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

int main() {
  const std::optional<int> port = mirror_port();
  if (!port) {
    // Never a default port: a run that forgot it would reach whatever mirror another run started.
    std::fputs("kalmira-loopback: KALMIRA_LOOPBACK_PORT must name the loopback mirror's port (1 to 65535)\n", stderr);
    return 2;
  }
  const std::string origin = "https://127.0.0.1:" + std::to_string(*port);
  return kalmira::run_program(kalmira::Endpoints{
      .catalogue_url = origin + "/v1/liberica/releases",
      .fallback_base_url = origin + "/fallback",
      .https = {.extra_ca_file = KALMIRA_LOOPBACK_CA_FILE},
  });
}
