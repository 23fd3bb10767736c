// Replays the fuzz targets' corpus (seeds and every input the fuzzers kept) through the same
// outside-the-runtime-folder check, in the normal build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside_watch.hpp"

namespace kalmira::fuzzing {
namespace {

void replay(const std::string& folder, PackageKind kind) {
  OutsideWatch watch;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string input = content.str();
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

}  // namespace
}  // namespace kalmira::fuzzing
