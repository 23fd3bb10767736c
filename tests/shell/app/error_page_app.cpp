// The program's own page in the real window, with a provisioning worker that reports some
// progress and then fails with the text of KALMIRA_TEST_ERROR: the page as a user sees it after a
// failure, with any message a test chooses.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/page_commands.hpp"
#include "app/program.hpp"
#include "common/event_sink.hpp"
#include "shell/shell_start.hpp"

int main() {
  kalmira::prepare_window_environment();
  kalmira::run_shell(kalmira::ShellStart{
      .create_config = kalmira::program_shell_config,
      .commands = kalmira::page_commands([](kalmira::EventSink& sink) {
        const char* message = std::getenv("KALMIRA_TEST_ERROR");
        // The page starts the run without waiting for its subscriptions, and events sent before
        // one is in place are lost; so the two events are sent again and again, until the test
        // ends the program. Both leave the page as it was when they repeat.
        for (;;) {
          // Enough progress for a wide bar fill, which turns red with the error.
          kalmira::send_download_progress(sink, 60, 100);
          kalmira::send_error(sink, message != nullptr ? message : "");
          std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
      }),
  });
}
