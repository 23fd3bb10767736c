// The program's window path with the program's own page, for timing: the provisioning worker is
// replaced by one that notes when `start_download` arrived (CLOCK_MONOTONIC, nanoseconds, in the
// file named by KALMIRA_BENCH_MARK) and ends the program.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/page_commands.hpp"
#include "app/program.hpp"
#include "platform/fd.hpp"
#include "platform/file_io.hpp"
#include "shell/shell_start.hpp"

int main() {
  kalmira::prepare_window_environment();
  kalmira::run_shell(kalmira::ShellStart{
      .create_config = kalmira::program_shell_config,
      .commands = kalmira::page_commands([](kalmira::EventSink& sink) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long nanoseconds = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
        const char* mark = std::getenv("KALMIRA_BENCH_MARK");
        const kalmira::UniqueFd file(::open(mark != nullptr ? mark : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (file) (void)kalmira::write_all(file.get(), std::to_string(nanoseconds) + "\n");
        (void)dynamic_cast<kalmira::AppHandle&>(sink).request_exit(0);
      }),
  });
}
