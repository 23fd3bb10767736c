// Replays the catalogue reader's fuzzing corpus and the inputs that once broke it: every one must
// be read to an answer or a failure, without a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "download/release_catalogue.hpp"
#include "support/test_support.hpp"

namespace kalmira {
namespace {

TEST(CatalogueCorpus, EveryInputIsReadSafely) {
  std::size_t replayed = 0;
  for (const char* folder : {"fuzz/download/corpus", "fuzz/download/regressions"}) {
    const std::filesystem::path path = std::filesystem::path(KALMIRA_SOURCE_DIR) / folder;
    if (!std::filesystem::exists(path)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (!entry.is_regular_file()) continue;
      std::istringstream input(testing::read_text(entry.path()));
      (void)read_catalogue(input);
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace kalmira
