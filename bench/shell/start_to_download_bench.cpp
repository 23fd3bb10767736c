// Time from the start of the process to the page's first `start_download`, on a private Xvfb, with
// the program's own page (the page asks 100 ms after it has subscribed to its events). Beside it,
// the floor on the same machine at the same moment: a bare WebKitGTK program, linked directly,
// until its page's first message. Rounds alternate the two, so that both see the same load.
//
//   shell_start_bench [runs]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench_support.hpp"
#include "support/xvfb_display.hpp"

using namespace kalmira::bench;

constexpr double kPageDelayMs = 100;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  const kalmira::testing::XvfbDisplay xvfb;
  if (!xvfb.ready()) {
    std::printf("shell start: Xvfb could not be started\n");
    return 1;
  }
  char folder[] = "/tmp/kalmira-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string mark = std::string(folder) + "/mark";
  const auto environment = environment_with({
      {"DISPLAY", xvfb.name()},
      {"GDK_BACKEND", "x11"},
      {"HOME", folder},
      {"XDG_CACHE_HOME", std::string(folder) + "/cache"},
      {"NO_AT_BRIDGE", "1"},
      {"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=") + folder + "/no-bus"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", ::geteuid() == 0 ? "1" : ""},
      {"KALMIRA_BENCH_MARK", mark},
  });

  // Runs the program once; milliseconds from its start to the time it noted, or nothing.
  const auto measure = [&](const char* program) -> std::optional<double> {
    ::unlink(mark.c_str());
    const long long started = monotonic_ns();
    const pid_t child = start({program}, environment);
    if (child < 0 || wait_for(child) != 0) return std::nullopt;
    long long marked = 0;
    std::ifstream(mark) >> marked;
    if (marked == 0) return std::nullopt;
    return static_cast<double>(marked - started) / 1e6;
  };

  std::vector<double> ours, floor;
  for (int run = 0; run <= runs; ++run) {  // run 0 warms the file cache and is not counted
    const auto shell = measure(KALMIRA_SHELL_BENCH_APP);
    const auto bare = measure(KALMIRA_WEBKIT_FLOOR);
    if (!shell || !bare) {
      std::printf("shell start: run %d failed\n", run);
      continue;
    }
    if (run == 0) continue;
    ours.push_back(*shell);
    floor.push_back(*bare);
  }
  print_series("process start -> first start_download", ours, "ms");
  print_series("bare WebKitGTK program: start -> first page message", floor, "ms");
  // The page waits 100 ms after it has mounted before it asks; the bare page asks at once.
  if (!floor.empty()) {
    const auto ratio = [](double shell, double bare) { return (shell - kPageDelayMs) / bare; };
    std::printf("(ours - 100 ms) / bare: medians %.2f, best %.2f (goal <= 1.05)\n", ratio(median(ours), median(floor)),
                ratio(*std::min_element(ours.begin(), ours.end()), *std::min_element(floor.begin(), floor.end())));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
