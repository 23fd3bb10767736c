// Builds a JRE-sized gzip-compressed tar package from this machine's JDK, then extracts it with
// extract_package, `tar -xzf` and `bsdtar -xf`, each into a fresh folder and each in its own
// process, so that wall time and peak memory (the child's maximum resident set) compare fairly.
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
  if (argc == 4 && std::string(argv[1]) == "--extract-child") {
    std::uint64_t events = 0;
    const auto result =
        kalmira::extract_package(argv[2], argv[3], "tar.gz", [&](std::uint64_t, std::uint64_t) { ++events; });
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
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
    std::vector<double> ours, gnu, bsd;
    long our_peak = 0, gnu_peak = 0, bsd_peak = 0;
    const int package_rounds = package.name == "full" ? rounds : 1;
    for (int round = 0; round < package_rounds; ++round) {
      const std::string target = work + "/out";
      shell("rm -rf '" + target + "' && mkdir -p '" + target + "'");
      Run run = run_child({self, "--extract-child", package.path, target + "/JRE-25"});
      if (run.status != 0) return 1;
      ours.push_back(run.seconds);
      our_peak = std::max(our_peak, run.peak_kib);

      shell("rm -rf '" + target + "' && mkdir -p '" + target + "'");
      run = run_child({"tar", "-xzf", package.path, "-C", target});
      if (run.status != 0) return 1;
      gnu.push_back(run.seconds);
      gnu_peak = std::max(gnu_peak, run.peak_kib);

      shell("rm -rf '" + target + "' && mkdir -p '" + target + "'");
      run = run_child({"bsdtar", "-xf", package.path, "-C", target});
      if (run.status != 0) return 1;
      bsd.push_back(run.seconds);
      bsd_peak = std::max(bsd_peak, run.peak_kib);
      shell("rm -rf '" + target + "'");
    }
    const double inflate = inflate_only(package.path);
    std::printf("  %-18s %8s %8s %10s\n", "", "median s", "best s", "peak MiB");
    std::printf("  %-18s %8.3f %8.3f %10.1f\n", "extract_package", median(ours),
                *std::min_element(ours.begin(), ours.end()), static_cast<double>(our_peak) / 1024);
    std::printf("  %-18s %8.3f %8.3f %10.1f\n", "tar -xzf", median(gnu), *std::min_element(gnu.begin(), gnu.end()),
                static_cast<double>(gnu_peak) / 1024);
    std::printf("  %-18s %8.3f %8.3f %10.1f\n", "bsdtar -xf", median(bsd), *std::min_element(bsd.begin(), bsd.end()),
                static_cast<double>(bsd_peak) / 1024);
    std::printf("  %-18s %8.3f\n", "inflate only", inflate);
    std::printf("  ratio to bsdtar: %.2f   ratio to GNU tar: %.2f\n", median(ours) / median(bsd),
                median(ours) / median(gnu));
  }
  shell("rm -rf '" + work + "'");
  return 0;
}
