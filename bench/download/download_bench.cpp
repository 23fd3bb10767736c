// Downloads large bodies from the loopback HTTPS fixture with download_package and with the curl
// command line, alternately, each in a process of its own, and prints the throughput of both, their
// ratio and each process's peak resident memory. Two body sizes show whether memory stays flat.
//
//   download_bench [size in MiB ...]        (default: 100 200)
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "download/package_download.hpp"
#include "support/https_fixture.hpp"

extern char** environ;

namespace {

using kalmira::testing::HttpsFixture;
using kalmira::testing::TempDir;

class CountingSink final : public kalmira::EventSink {
 public:
  kalmira::Status emit(std::string_view, std::string) override {
    ++count;
    return {};
  }
  std::uint64_t count = 0;
};

struct Run {
  bool ok = false;
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user + system
  long peak_kib = 0;
};

double seconds_of(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Runs a program to its end and measures its wall time and peak resident memory.
Run measure(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (::posix_spawnp(&child, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  return Run{.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0,
             .seconds = std::chrono::duration<double>(end - start).count(),
             .cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime),
             .peak_kib = usage.ru_maxrss};
}

// The child side: one download_package run.
int fetch(const std::string& link, const std::string& target, std::uint64_t total, const std::string& ca_file) {
  CountingSink sink;
  const auto done =
      kalmira::download_package(link, target, total, sink, kalmira::HttpsOptions{.extra_ca_file = ca_file});
  if (!done) {
    std::fprintf(stderr, "download_package: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--fetch") return fetch(argv[2], argv[3], std::stoull(argv[4]), argv[5]);

  std::vector<std::uint64_t> sizes_mib;
  for (int i = 1; i < argc; ++i) sizes_mib.push_back(std::stoull(argv[i]));
  if (sizes_mib.empty()) sizes_mib = {100, 200};

  std::string routes = "{";
  for (const auto mib : sizes_mib) {
    if (routes.size() > 1) routes += ",";
    routes += "\"/body-" + std::to_string(mib) + "\": {\"generate\": " + std::to_string(mib << 20) + "}";
  }
  routes += "}";
  HttpsFixture server(routes);
  TempDir folder;
  const std::string self = "/proc/self/exe";
  char self_path[4096] = {};
  const ssize_t self_length = ::readlink(self.c_str(), self_path, sizeof self_path - 1);
  if (self_length <= 0) return 1;

  std::printf("%8s %10s %10s %7s %10s %10s %14s %14s\n", "body MiB", "ours MB/s", "curl MB/s", "ratio", "ours CPU s",
              "curl CPU s", "ours peak KiB", "curl peak KiB");
  constexpr int kRounds = 5;
  for (const auto mib : sizes_mib) {
    const std::uint64_t bytes = mib << 20;
    const std::string link = server.url("/body-" + std::to_string(mib));
    const std::string target = folder / "body";
    Run best_ours, best_curl;
    double least_ours_cpu = 1e9, least_curl_cpu = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      const Run ours = measure({self_path, "--fetch", link, target, std::to_string(bytes), server.ca_file()});
      ::unlink(target.c_str());
      const Run curl = measure({"curl", "-sS", "--fail", "--cacert", server.ca_file(), "-o", target, link});
      ::unlink(target.c_str());
      if (!ours.ok || !curl.ok) {
        std::fprintf(stderr, "a download failed (ours %d, curl %d)\n", ours.ok, curl.ok);
        return 1;
      }
      if (best_ours.seconds == 0 || ours.seconds < best_ours.seconds) best_ours = ours;
      if (best_curl.seconds == 0 || curl.seconds < best_curl.seconds) best_curl = curl;
      least_ours_cpu = std::min(least_ours_cpu, ours.cpu_seconds);
      least_curl_cpu = std::min(least_curl_cpu, curl.cpu_seconds);
    }
    const double ours_rate = static_cast<double>(bytes) / best_ours.seconds / 1e6;
    const double curl_rate = static_cast<double>(bytes) / best_curl.seconds / 1e6;
    std::printf("%8llu %10.1f %10.1f %7.3f %10.3f %10.3f %14ld %14ld\n", static_cast<unsigned long long>(mib),
                ours_rate, curl_rate, ours_rate / curl_rate, least_ours_cpu, least_curl_cpu, best_ours.peak_kib,
                best_curl.peak_kib);
  }
  std::printf(
      "Best of %d alternating rounds; rates from the wall time of each process, start to exit; CPU is the\n"
      "least user + system time of a round; peak is the process's maximum resident set.\n",
      kRounds);
  return 0;
}
