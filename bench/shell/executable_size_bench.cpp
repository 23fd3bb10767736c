// Size of the program as shipped: the native image stripped, with the embedded page and the
// launcher archive appended.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_support.hpp"

using namespace kalmira::bench;

namespace {

// Gives the size in bytes, or -1 when stat fails.
long long size_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}  // namespace

int main() {
  char folder[] = "/tmp/kalmira-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so `folder` then names the new folder.
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string stripped = std::string(folder) + "/kalmira-native";
  // strip writes to a copy with -o, so the built image keeps its size and is measured again below.
  if (wait_for(start({"/usr/bin/strip", "-o", stripped, KALMIRA_NATIVE}, environment_with({}))) != 0) return 1;
  const long long native = size_of(stripped);
  const long long archive = size_of(KALMIRA_LAUNCHER_ARCHIVE);
  std::printf("native image as built: %lld bytes\n", size_of(KALMIRA_NATIVE));
  std::printf("native image stripped (page assets included): %lld bytes\n", native);
  std::printf("launcher archive: %lld bytes\n", archive);
  // The shipped size is the stripped image plus the archive; for example, 2000000 + 500000 =
  // 2500000 bytes, which is 2.38 MiB after dividing by 1048576.
  std::printf("shipped executable: %lld bytes = %.2f MiB (goal <= 3 MiB)\n", native + archive,
              static_cast<double>(native + archive) / (1024.0 * 1024.0));
  ::unlink(stripped.c_str());
  ::rmdir(folder);
  return 0;
}
