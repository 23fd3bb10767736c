// The program's own page in the real window, with a provisioning worker that reports some
// progress and then fails with the text of KALMIRA_TEST_ERROR: the page as a user sees it after a
// failure, with any message a test chooses.
#include <cstdlib>

#include "common/event_sink.hpp"
#include "shell/shell_start.hpp"

int main() {
  kalmira::run_shell(kalmira::ShellStart{
      .create_config = kalmira::create_shell_config,
      .worker =
          [](kalmira::EventSink& sink) {
            // Enough progress for a wide bar fill, which turns red with the error.
            kalmira::send_download_progress(sink, 60, 100);
            const char* message = std::getenv("KALMIRA_TEST_ERROR");
            kalmira::send_error(sink, message != nullptr ? message : "");
          },
      .extra_commands = {},
  });
}
