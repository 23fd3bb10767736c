// Time from the start of the process to the page's first `start_download`, on a private Xvfb, with
// the program's own page (the page asks 100 ms after it has subscribed to its events).
//
//   shell_start_bench [runs]
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_support.hpp"

using namespace kalmira::bench;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  Xvfb xvfb;
  if (xvfb.display().empty()) {
    std::printf("shell start: Xvfb could not be started\n");
    return 1;
  }
  char folder[] = "/tmp/kalmira-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string mark = std::string(folder) + "/mark";
  const auto environment = environment_with({
      {"DISPLAY", xvfb.display()},
      {"GDK_BACKEND", "x11"},
      {"HOME", folder},
      {"XDG_CACHE_HOME", std::string(folder) + "/cache"},
      {"NO_AT_BRIDGE", "1"},
      {"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=") + folder + "/no-bus"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", ::geteuid() == 0 ? "1" : ""},
      {"KALMIRA_BENCH_MARK", mark},
  });

  std::vector<double> to_download, to_exit;
  for (int run = 0; run <= runs; ++run) {  // run 0 warms the file cache and is not counted
    ::unlink(mark.c_str());
    const long long started = monotonic_ns();
    const pid_t child = start({KALMIRA_SHELL_BENCH_APP}, environment);
    if (child < 0) return 1;
    const int status = wait_for(child);
    const long long ended = monotonic_ns();
    long long marked = 0;
    std::ifstream(mark) >> marked;
    if (status != 0 || marked == 0) {
      std::printf("shell start: run %d failed (status %d)\n", run, status);
      continue;
    }
    if (run == 0) continue;
    to_download.push_back(static_cast<double>(marked - started) / 1e6);
    to_exit.push_back(static_cast<double>(ended - started) / 1e6);
  }
  print_series("process start -> first start_download (goal <= 400 ms)", to_download, "ms");
  print_series("process start -> exit after it", to_exit, "ms");
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
