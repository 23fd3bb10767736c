// Replays the fuzz targets' corpus (seeds and every input the fuzzers kept) through the same
// checks, in the normal build: nothing outside the runtime folder for the package paths, the
// decoder's promises for Deflate64.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "deflate64_check.hpp"
#include "outside_watch.hpp"

namespace kalmira::fuzzing {
namespace {

std::string read_input(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void replay(const std::string& folder, PackageKind kind) {
  OutsideWatch watch;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string input = read_input(entry.path());
    const std::string package =
        package_from_input({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}, kind);
    EXPECT_EQ(watch.extract({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()}, kind), "")
        << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0u);
}

TEST(FuzzCorpus, TarGzInputsStayInside) { replay(KALMIRA_FUZZ_CORPUS "/tar_gz", PackageKind::tar_gz); }

TEST(FuzzCorpus, ZipInputsStayInside) { replay(KALMIRA_FUZZ_CORPUS "/zip", PackageKind::zip); }

TEST(FuzzCorpus, Deflate64InputsKeepTheDecodersPromises) {
  Deflate64Check check;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KALMIRA_FUZZ_CORPUS "/deflate64")) {
    const std::string input = read_input(entry.path());
    EXPECT_EQ(check.check({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}), "") << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace kalmira::fuzzing
