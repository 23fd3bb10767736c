// libFuzzer target: the gzip + tar path, checked for anything written outside the runtime folder
// and for a marker that is not its own plain file.
#include <cstdio>
#include <cstdlib>

#include "outside_watch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalmira::fuzzing;
  static OutsideWatch watch;  // one sandbox for the whole run; it is restored after each input
  const std::string package = package_from_input({data, size}, PackageKind::tar_gz);
  const std::string changes =
      watch.extract({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()}, PackageKind::tar_gz);
  if (!changes.empty()) {
    std::fprintf(stderr, "outside the runtime folder or at the marker:\n%s", changes.c_str());
    std::abort();
  }
  return 0;
}
