// Small helpers for the shell's benchmarks: clocks, starting programs, medians.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace kalmira::bench {

// Reads CLOCK_MONOTONIC, which wall-clock changes do not move, as one nanosecond count; for
// example, 2 s and 5 ns give 2000000005.
inline long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Copies this process's environment into a map, applies `changes` on top, and returns "NAME=value"
// lines sorted by name. An empty value removes the variable instead of setting it to nothing, so
// an empty map gives the environment unchanged.
inline std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    // Splits at the first '=' so values may hold '=': "A=b=c" gives A with "b=c". Entries without
    // '=' are dropped, and a repeated name keeps the later value.
    if (equals != std::string::npos) all[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      all.erase(name);
    } else {
      all[name] = value;
    }
  }
  std::vector<std::string> lines;
  for (const auto& [name, value] : all) lines.push_back(name + "=" + value);
  return lines;
}

// Starts a program with standard output and error on /dev/null; the child's id, or -1.
inline pid_t start(std::vector<std::string> argv, std::vector<std::string> environment) {
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 01, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01, 0);
  pid_t child = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int error = ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? child : -1;
}

// Gives the exit code, or 128 plus the signal number when the child was killed, the way a shell
// reports it.
inline int wait_for(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An empty series gives 0; an even count averages the two middle values, so {1, 2, 3, 10} gives (2
// + 3) / 2 = 2.5.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline void print_series(const char* what, std::vector<double> values, const char* unit) {
  if (values.empty()) {
    std::printf("%s: no samples\n", what);
    return;
  }
  // Sorting this copy puts the minimum at front() and the maximum at back() for the line printed
  // below.
  std::sort(values.begin(), values.end());
  std::printf("%s: median %.2f %s, min %.2f, max %.2f (%zu runs)\n", what, median(values), unit, values.front(),
              values.back(), values.size());
}

}  // namespace kalmira::bench
