// Builds a JRE-sized gzip-compressed tar package from this machine's JDK, then extracts it with
// extract_package, `tar -xzf` and `bsdtar -xf`, each into a fresh folder and each in its own
// process, so that wall time and peak memory (the child's maximum resident set) compare fairly.
// "durable s" is the time until everything unpacked is on stable storage: ours is extract_package
// followed by mark_extracted (which flushes before it marks), the tars are followed by `sync -f` on
// the same file system. The file system is synced before each contender starts, so that none pays
// for another's writes. --work chooses the file system (default $TMPDIR or /tmp).
//
//   archive_extract_bench [--jdk FOLDER] [--work FOLDER] [--rounds N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "archive/extract.hpp"
#include "archive/gzip_stream.hpp"
#include "archive/package_input.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

Run run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  Run run;
  if (::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return run;
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Reads the file once so that every contender starts from the page cache.
void warm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
}

std::string pick_jdk() {
  std::string best;
  std::uintmax_t best_size = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/jvm", error)) {
    if (entry.is_symlink() || !entry.is_directory()) continue;
    std::uintmax_t size = 0;
    for (const auto& file : fs::recursive_directory_iterator(entry.path(), error)) {
      if (file.is_regular_file(error) && !file.is_symlink(error)) size += file.file_size(error);
    }
    if (size > best_size) best = entry.path().string(), best_size = size;
  }
  return best;
}

// Inflating alone, discarding the output: the floor for any gzip extraction.
double inflate_only(const std::string& package) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(package.c_str(), O_RDONLY);
  std::uint64_t processed = 0;
  kalmira::ExtractProgress none;
  kalmira::CountingReader reader(processed, none, 0, fd);
  kalmira::PackageInput input(reader);
  auto gzip = kalmira::GzipStream::open(input);
  std::vector<std::byte> out(256 * 1024);
  while (gzip) {
    auto count = gzip->read(out);
    if (!count || *count == 0) break;
  }
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--extract-child") {
    // Unpacks and marks, then writes to argv[4] how long the flush and marking took, and how long
    // the progress bar stood at its last event before the folder was marked.
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_event = Clock::now();
    const auto result = kalmira::extract_package(argv[2], argv[3], "tar.gz",
                                                 [&](std::uint64_t, std::uint64_t) { last_event = Clock::now(); });
    const auto extracted = Clock::now();
    const auto marked = result ? kalmira::mark_extracted(argv[3]) : result;
    if (!marked) {
      std::fprintf(stderr, "%s\n", marked.error().c_str());
      return 1;
    }
    const auto end = Clock::now();
    std::ofstream(argv[4]) << std::chrono::duration<double>(end - extracted).count() << ' '
                           << std::chrono::duration<double>(end - last_event).count() << '\n';
    return 0;
  }

  std::string jdk, work;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--jdk") jdk = argv[i + 1];
    if (flag == "--work") work = argv[i + 1];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (jdk.empty()) jdk = pick_jdk();
  if (jdk.empty()) {
    std::fprintf(stderr, "no JDK found under /usr/lib/jvm; pass --jdk\n");
    return 1;
  }
  if (work.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kalmira-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    work = pattern;
  }
  const std::string self = fs::canonical("/proc/self/exe").string();

  std::printf("JDK: %s\nbuilding packages in %s ...\n", jdk.c_str(), work.c_str());
  std::fflush(stdout);
  shell("mkdir -p '" + work + "/src' && cp -a '" + jdk + "' '" + work + "/src/jre-25-full'");
  shell("tar -czf '" + work + "/full.tar.gz' -C '" + work + "/src' jre-25-full");
  // A smaller package from the same tree (no class archive, no sources), to show that memory does
  // not grow with the package.
  shell("mkdir -p '" + work + "/small/jre-25-small' && cp -a '" + work + "/src/jre-25-full/.' '" + work +
        "/small/jre-25-small/' && rm -f '" + work + "/small/jre-25-small/lib/modules' '" + work +
        "/small/jre-25-small/lib/src.zip'");
  shell("tar -czf '" + work + "/small.tar.gz' -C '" + work + "/small' jre-25-small");
  shell("rm -rf '" + work + "/src' '" + work + "/small'");

  struct Package {
    std::string name, path;
  };
  const Package packages[] = {{"small", work + "/small.tar.gz"}, {"full", work + "/full.tar.gz"}};
  for (const auto& package : packages) {
    std::printf("\n%s package: %.1f MB compressed\n", package.name.c_str(),
                static_cast<double>(fs::file_size(package.path)) / 1e6);
    warm(package.path);
    std::vector<double> ours, gnu, bsd, ours_durable, gnu_durable, bsd_durable, flush, at_full;
    long our_peak = 0, gnu_peak = 0, bsd_peak = 0;
    const int package_rounds = package.name == "full" ? rounds : 1;
    const std::string target = work + "/out";
    const std::string times = work + "/flush-times";
    // A fresh, empty target on a file system with nothing left to write.
    const auto fresh_target = [&] {
      shell("rm -rf '" + target + "' && mkdir -p '" + target + "' && sync -f '" + work + "'");
    };
    // Runs a tar, then `sync -f`; gives the tar's time and the time until durable.
    const auto tar_then_sync = [&](const std::vector<std::string>& argv, long& peak) {
      fresh_target();
      const Run run = run_child(argv);
      if (run.status != 0) std::exit(1);
      const Run synced = run_child({"sync", "-f", target});
      if (synced.status != 0) std::exit(1);
      peak = std::max(peak, run.peak_kib);
      return std::pair{run.seconds, run.seconds + synced.seconds};
    };
    for (int round = 0; round < package_rounds; ++round) {
      fresh_target();
      const Run run = run_child({self, "--extract-child", package.path, target + "/JRE-25", times});
      if (run.status != 0) return 1;
      double flush_seconds = 0, full_seconds = 0;
      std::ifstream(times) >> flush_seconds >> full_seconds;
      ours_durable.push_back(run.seconds);
      ours.push_back(run.seconds - flush_seconds);
      flush.push_back(flush_seconds);
      at_full.push_back(full_seconds);
      our_peak = std::max(our_peak, run.peak_kib);

      auto [plain, durable] = tar_then_sync({"tar", "-xzf", package.path, "-C", target}, gnu_peak);
      gnu.push_back(plain);
      gnu_durable.push_back(durable);
      std::tie(plain, durable) = tar_then_sync({"bsdtar", "-xf", package.path, "-C", target}, bsd_peak);
      bsd.push_back(plain);
      bsd_durable.push_back(durable);
      shell("rm -rf '" + target + "'");
    }
    const double inflate = inflate_only(package.path);
    const auto best = [](const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); };
    std::printf("  %-18s %8s %8s %10s %10s\n", "", "median s", "best s", "durable s", "peak MiB");
    std::printf("  %-18s %8.3f %8.3f %10.3f %10.1f\n", "extract_package", median(ours), best(ours),
                median(ours_durable), static_cast<double>(our_peak) / 1024);
    std::printf("  %-18s %8.3f %8.3f %10.3f %10.1f\n", "tar -xzf", median(gnu), best(gnu), median(gnu_durable),
                static_cast<double>(gnu_peak) / 1024);
    std::printf("  %-18s %8.3f %8.3f %10.3f %10.1f\n", "bsdtar -xf", median(bsd), best(bsd), median(bsd_durable),
                static_cast<double>(bsd_peak) / 1024);
    std::printf("  %-18s %8.3f\n", "inflate only", inflate);
    std::printf("  flush and mark %.3f s; progress bar at its last event until marked %.3f s (medians)\n",
                median(flush), median(at_full));
    std::printf("  time to durable, ratio to bsdtar -xf + sync -f: %.2f (goal <= 0.6)\n",
                median(ours_durable) / median(bsd_durable));
    std::printf("  extraction alone, ratio to bsdtar: %.2f, to GNU tar: %.2f\n", median(ours) / median(bsd),
                median(ours) / median(gnu));
  }
  shell("rm -rf '" + work + "'");
  return 0;
}
