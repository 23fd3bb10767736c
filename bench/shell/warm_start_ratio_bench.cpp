// A warm start of the program (fresh settings record, marked runtime: the launcher is started and
// the program ends) against the floor: a C program that only posix_spawns the same bin/java.
// bin/java is /bin/true here, so the figures are the starters' own cost.
//
//   shell_warm_start_bench [runs]
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_support.hpp"
#include "config/settings.hpp"

using namespace kalmira::bench;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  char home[] = "/tmp/kalmira-bench-XXXXXX";
  if (::mkdtemp(home) == nullptr) return 1;
  const std::string settings = std::string(home) + "/Library/Application Support/KalmiraStore";
  const std::string java = settings + "/JRE-25/bin/java";
  std::filesystem::create_directories(settings + "/JRE-25/bin");
  std::filesystem::create_symlink("/bin/true", java);
  std::ofstream(settings + "/JRE-25/success-extracted-mark");
  std::ofstream(settings + "/kalmira-config.json")
      << kalmira::serialize_config(kalmira::Config{"25+37", 25, kalmira::now_utc()});
  const auto environment = environment_with({{"HOME", home}});

  std::vector<double> program, floor;
  for (int run = 0; run < runs; ++run) {
    long long started = monotonic_ns();
    int status = wait_for(start({KALMIRA_PROGRAM}, environment));
    const double program_ms = static_cast<double>(monotonic_ns() - started) / 1e6;
    started = monotonic_ns();
    const int floor_status = wait_for(start({KALMIRA_SPAWN_ONLY, java}, environment));
    const double floor_ms = static_cast<double>(monotonic_ns() - started) / 1e6;
    if (status != 0 || floor_status != 0) {
      std::printf("warm start: run %d failed (%d, %d)\n", run, status, floor_status);
      continue;
    }
    program.push_back(program_ms);
    floor.push_back(floor_ms);
  }
  print_series("warm start of build/kalmira", program, "ms");
  print_series("C program that only spawns bin/java", floor, "ms");
  if (!floor.empty()) std::printf("warm-start ratio (goal <= 2.0): %.2f\n", median(program) / median(floor));
  std::filesystem::remove_all(home);
  return 0;
}
