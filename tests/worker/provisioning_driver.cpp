// provisioning_driver <catalogue url> <fallback base url> <extra CA file>
// Runs one provisioning run and prints every event as "<name> <payload>", one line each, as it is
// sent (so that a test can act in the middle of a run).
#include <unistd.h>

#include <string>

#include "platform/exe_path.hpp"
#include "platform/file_io.hpp"
#include "provisioning/provisioning.hpp"

namespace {

class PrintingSink final : public kalmira::EventSink {
 public:
  kalmira::Status emit(std::string_view name, std::string payload_json) override {
    return kalmira::write_all(STDOUT_FILENO, std::string(name) + " " + payload_json + "\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  kalmira::Endpoints endpoints{argv[1], argv[2], kalmira::HttpsOptions{.extra_ca_file = argv[3]}};
  PrintingSink sink;
  kalmira::run_provisioning(sink, endpoints, kalmira::own_executable_path());
  return 0;
}
