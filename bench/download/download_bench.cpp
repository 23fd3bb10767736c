// Downloads large bodies from the loopback HTTPS fixture with download_package, with and without a
// published SHA-1 (a real first start has one from the catalogue), and with the curl command line,
// alternately, each in a process of its own. Prints each one's throughput, CPU time and peak
// resident memory, ours against curl's, and the share of our CPU time that checking the SHA-1
// takes. The fair reference for a checked download is curl followed by `sha1sum` over the file it
// wrote, still in the page cache: the same work done by two programs one after the other.
// Several body sizes show whether memory stays flat.
//
// curl is given the same trusted authorities as ours: the system's bundle plus the fixture's CA.
// With the fixture's CA alone it would skip parsing the system's bundle, which every real transfer
// of either program does, and the comparison would be of start-up work rather than of the download.
//
//   download_bench [size in MiB ...]        (default: 100 200 400)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "download/curl_library.hpp"
#include "download/package_download.hpp"
#include "platform/file_io.hpp"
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

// The best of several rounds: least wall time, least CPU time and the peak of the fastest round.
struct Best {
  Run fastest;
  double least_cpu = 1e9;
  void add(const Run& run) {
    if (fastest.seconds == 0 || run.seconds < fastest.seconds) fastest = run;
    least_cpu = std::min(least_cpu, run.cpu_seconds);
  }
};

double seconds_of(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Runs a program to its end, its standard output discarded, and measures its wall time, CPU time
// and peak resident memory.
Run measure(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  return Run{.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0,
             .seconds = std::chrono::duration<double>(end - start).count(),
             .cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime),
             .peak_kib = usage.ru_maxrss};
}

// The child side: one download_package run, checked against `sha1` unless it is "-".
int fetch(const std::string& link, const std::string& target, std::uint64_t total, const std::string& ca_file,
          const std::string& sha1) {
  CountingSink sink;
  const std::optional<std::string> expected = sha1 == "-" ? std::nullopt : std::optional(sha1);
  const auto done =
      kalmira::download_package(link, target, total, sink, kalmira::HttpsOptions{.extra_ca_file = ca_file}, expected);
  if (!done) {
    std::fprintf(stderr, "download_package: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}

// The SHA-1 of a file as the coreutils tool computes it, independent of the code under test.
std::string sha1sum(const std::string& path) {
  const std::string command = "sha1sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[41] = {};
  const bool read = std::fscanf(pipe, "%40s", digest) == 1;
  ::pclose(pipe);
  return read ? digest : "";
}

// The system's bundle that libcurl trusts by default, followed by `extra`, written to `path`.
bool write_combined_bundle(const std::string& extra, const std::string& path) {
  auto api = kalmira::curl_api();
  if (!api) return false;
  CURL* easy = (*api)->curl_easy_init();
  char* system_bundle = nullptr;
  std::string bundle;
  if ((*api)->curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr) {
    if (auto text = kalmira::read_file(system_bundle)) bundle = std::move(*text);
  }
  (*api)->curl_easy_cleanup(easy);
  auto extra_text = kalmira::read_file(extra);
  if (bundle.empty() || !extra_text) return false;
  bundle += '\n';
  bundle += *extra_text;
  auto file = kalmira::create_truncate(path);
  return file && kalmira::write_all(file->get(), bundle);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--fetch") {
    return fetch(argv[2], argv[3], std::stoull(argv[4]), argv[5], argv[6]);
  }

  std::vector<std::uint64_t> sizes_mib;
  for (int i = 1; i < argc; ++i) sizes_mib.push_back(std::stoull(argv[i]));
  if (sizes_mib.empty()) sizes_mib = {100, 200, 400};

  std::string routes = "{";
  for (const auto mib : sizes_mib) {
    if (routes.size() > 1) routes += ",";
    routes += "\"/body-" + std::to_string(mib) + "\": {\"generate\": " + std::to_string(mib << 20) + "}";
  }
  routes += "}";
  HttpsFixture server(routes);
  TempDir folder;
  const std::string trusted = folder / "trusted.pem";
  if (!write_combined_bundle(server.ca_file(), trusted)) {
    std::fprintf(stderr, "cannot write the system's CA bundle and the fixture's CA to %s\n", trusted.c_str());
    return 1;
  }
  char self_path[4096] = {};
  const ssize_t self_length = ::readlink("/proc/self/exe", self_path, sizeof self_path - 1);
  if (self_length <= 0) return 1;

  std::printf("%8s %5s %10s %10s %7s %10s %10s %7s %10s %7s %6s %13s %13s\n", "body MiB", "SHA-1", "ours MB/s",
              "curl MB/s", "speed", "ours CPU s", "curl CPU s", "CPU", "ref CPU s", "vs ref", "hash", "ours peak KiB",
              "curl peak KiB");
  constexpr int kRounds = 5;
  for (const auto mib : sizes_mib) {
    const std::uint64_t bytes = mib << 20;
    const std::string link = server.url("/body-" + std::to_string(mib));
    const std::string target = folder / "body";
    std::string digest;
    Best curl, hashed_by_tool, plain, checked;
    for (int round = 0; round < kRounds; ++round) {
      const Run by_curl = measure({"curl", "-sS", "--fail", "--cacert", trusted, "-o", target, link});
      if (digest.empty()) digest = sha1sum(target);
      const Run by_tool = measure({"sha1sum", target});
      ::unlink(target.c_str());
      const Run ours = measure({self_path, "--fetch", link, target, std::to_string(bytes), server.ca_file(), "-"});
      ::unlink(target.c_str());
      const Run ours_checked =
          measure({self_path, "--fetch", link, target, std::to_string(bytes), server.ca_file(), digest});
      ::unlink(target.c_str());
      if (!by_curl.ok || !by_tool.ok || !ours.ok || !ours_checked.ok || digest.size() != 40) {
        std::fprintf(stderr, "a run failed (curl %d, sha1sum %d, ours %d, ours with SHA-1 %d)\n", by_curl.ok,
                     by_tool.ok, ours.ok, ours_checked.ok);
        return 1;
      }
      curl.add(by_curl);
      hashed_by_tool.add(by_tool);
      plain.add(ours);
      checked.add(ours_checked);
    }
    const double curl_rate = static_cast<double>(bytes) / curl.fastest.seconds / 1e6;
    for (const Best* ours : {&plain, &checked}) {
      const double rate = static_cast<double>(bytes) / ours->fastest.seconds / 1e6;
      const bool with_sha1 = ours == &checked;
      // Without a SHA-1 the reference is curl alone; with one, curl and then sha1sum.
      const double reference_cpu = curl.least_cpu + (with_sha1 ? hashed_by_tool.least_cpu : 0);
      const double hash_share = std::max(0.0, 1 - plain.least_cpu / checked.least_cpu);
      const std::string hash_column = with_sha1 ? std::to_string(std::lround(100 * hash_share)) + "%" : "";
      std::printf("%8llu %5s %10.1f %10.1f %7.3f %10.3f %10.3f %7.3f %10.3f %7.3f %6s %13ld %13ld\n",
                  static_cast<unsigned long long>(mib), with_sha1 ? "yes" : "no", rate, curl_rate, rate / curl_rate,
                  ours->least_cpu, curl.least_cpu, ours->least_cpu / curl.least_cpu, reference_cpu,
                  ours->least_cpu / reference_cpu, hash_column.c_str(), ours->fastest.peak_kib, curl.fastest.peak_kib);
    }
  }
  std::printf(
      "Best of %d alternating rounds. Rates from the wall time of each process, start to exit; speed is ours\n"
      "over curl's rate. CPU is the least user + system time of a round, and its ratio ours over curl's;\n"
      "ref CPU is the reference's: curl's, plus sha1sum's over the same file for the rows with SHA-1, and\n"
      "vs ref is ours over it. hash is the share of our CPU time that checking the SHA-1 adds. Peak is the\n"
      "maximum resident set of the fastest round.\n"
      "Goals for the rows with SHA-1: speed >= 0.95 and vs ref <= 1.05. The rows without have no goal of\n"
      "their own beyond not getting slower.\n",
      kRounds);
  return 0;
}
