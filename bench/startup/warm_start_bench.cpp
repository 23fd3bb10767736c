// Warm-start hand-off of the real program file against the floor (a C program that only spawns the
// same bin/java). Prints medians and their ratio; there is no goal for it at present.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.hpp"

extern char** environ;

namespace {

// Times from just before the spawn until the wait returns, in milliseconds; a failed spawn or any
// abnormal or nonzero exit ends the whole benchmark with status 1, so no median includes a failed
// run.
double run_once(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) std::exit(1);
  int status = 0;
  waitpid(child, &status, 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// The vector is taken by copy, so sorting leaves the caller's order alone; with an even count the
// upper middle value is used, for example index 2 of 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  char home_template[] = "/tmp/kalmira-bench-XXXXXX";
  const std::string home = mkdtemp(home_template);
  // Every spawned child inherits this HOME, since run_once passes environ.
  setenv("HOME", home.c_str(), 1);

  // Lays out a JRE-25 folder holding the do-nothing java and an empty success-extracted-mark file,
  // beside a config that names version 25.
  if (!kalmira::save_config({"25+37", 25, kalmira::now_utc()})) return 1;
  const std::string runtime = *kalmira::settings_folder() + "/JRE-25";
  std::filesystem::create_directories(runtime + "/bin");
  std::filesystem::copy_file(TRIVIAL_JAVA, runtime + "/bin/java");
  std::FILE* marker = std::fopen((runtime + "/success-extracted-mark").c_str(), "w");
  std::fclose(marker);

  std::vector<double> program, floor;
  for (int i = 0; i < rounds; ++i) {
    // Interleaved, so that both see the same machine load.
    program.push_back(run_once({PROGRAM_PATH}));
    // The floor starts the same bin/java with the program path but does not wait for it, so only
    // its own spawn and exit are timed.
    floor.push_back(run_once({SPAWN_ONLY, runtime + "/bin/java", PROGRAM_PATH}));
  }
  std::filesystem::remove_all(home);

  // The ratio is the program's median over the floor's.
  const double program_ms = median(program), floor_ms = median(floor);
  std::printf("warm start (median of %d): program %.3f ms, spawn-only floor %.3f ms, ratio %.2f (no goal)\n", rounds,
              program_ms, floor_ms, program_ms / floor_ms);
  return 0;
}
