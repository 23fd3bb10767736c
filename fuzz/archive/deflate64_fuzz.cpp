// libFuzzer target: the Deflate64 decoder on any input, through pieces of any size, checked for
// the promises the ZIP path relies on (bounds, progress, the same result whatever the pieces).
#include <cstdio>
#include <cstdlib>

#include "deflate64_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kalmira::fuzzing::Deflate64Check check;  // its buffers serve the whole run
  const std::string broken = check.check({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "deflate64: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
