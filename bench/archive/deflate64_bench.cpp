// Decoding speed of the Deflate64 decoder on streams that 7-Zip writes at its highest level
// (tests/fixtures/deflate64_fixtures.py), as a ZIP extraction would feed it: 64 KiB of input and
// 1 MiB of output space per call. Prints MB/s of output; asserts nothing.
//
//   deflate64_bench [--work FOLDER]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/deflate64.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Decodes the whole stream once; returns the bytes produced, or 0 on a failure.
std::size_t decode_once(const std::string& stream, std::vector<std::byte>& output) {
  kalmira::Deflate64Decoder decoder;
  const auto* bytes = reinterpret_cast<const std::byte*>(stream.data());
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    const std::size_t piece = std::min<std::size_t>(64 << 10, stream.size() - consumed);
    const auto step = decoder.decode({bytes + consumed, piece}, output);
    if (!step) return 0;
    consumed += step->consumed;
    produced += step->produced;
    if (step->finished) return produced;
    if (step->consumed == 0 && step->produced == 0) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = (std::filesystem::temp_directory_path() / "kalmira-deflate64-bench").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--work") work = argv[i + 1];
  }
  std::filesystem::remove_all(work);
  const std::string make = std::string(KALMIRA_PYTHON) + " " + KALMIRA_DEFLATE64_FIXTURE_SCRIPT + " " + work;
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", make.c_str());
    return 1;
  }
  std::vector<std::byte> output(1 << 20);
  std::printf("%-22s %10s %10s %10s\n", "stream (7-Zip -mx=9)", "packed", "unpacked", "MB/s");
  int status = 0;
  for (const char* name : {"same-byte", "pattern", "far-repeats", "text", "mixed", "random-bytes", "random"}) {
    const std::string stream = read_file(work + "/" + name + "-level9.deflate64");
    const std::size_t size = decode_once(stream, output);
    if (size == 0) {
      std::fprintf(stderr, "%s: failed to decode\n", name);
      status = 1;
      continue;
    }
    // Repeat for at least half a second, to measure more than the timer's grain.
    std::size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    while (seconds < 0.5) {
      total += decode_once(stream, output);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("%-22s %10zu %10zu %10.0f\n", name, stream.size(), size, static_cast<double>(total) / seconds / 1e6);
  }
  std::filesystem::remove_all(work);
  return status;
}
