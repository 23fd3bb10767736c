// The Deflate64 decoder against 7-Zip: streams that 7-Zip wrote at several levels, for text,
// binary, random and repetitive files up to a few MiB, decode to exactly what 7-Zip extracts from
// the same archives, and to the sizes and CRCs the archives record.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include "deflate64_test_support.hpp"
#include "support/test_support.hpp"

namespace kalmira::testing {
namespace {

std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (value & 1 ? 0xEDB88320u : 0);
      entries[i] = value;
    }
    return entries;
  }();
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : data) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

TEST(Deflate64Corpus, DecodesWhatSevenZipWroteExactlyAsSevenZipExtractsIt) {
  TempDir dir;
  const auto made = run_program({KALMIRA_PYTHON, KALMIRA_DEFLATE64_FIXTURE_SCRIPT, dir.path()}, current_environment());
  ASSERT_EQ(made.exit_status, 0) << made.err;
  std::ifstream manifest(dir / "streams.txt");
  std::string name;
  std::size_t size = 0;
  std::string crc_text;
  std::set<std::string> names;
  while (manifest >> name >> size >> crc_text) {
    SCOPED_TRACE(name);
    names.insert(name);
    const std::string stream = read_text(dir / (name + ".deflate64"));
    const std::string expected = read_text(dir / (name + ".expected"));
    ASSERT_EQ(expected.size(), size);
    ASSERT_EQ(crc32(expected), std::stoul(crc_text, nullptr, 16));
    // Odd input pieces with small and mixed output space, then everything at once.
    const auto pieces = decode_in_pieces(stream, {1, 3, 17, 4099}, {1, 7, 4093, 65539});
    EXPECT_EQ(pieces.failure, "");
    EXPECT_TRUE(pieces.finished);
    EXPECT_TRUE(pieces.output == expected) << pieces.output.size() << " bytes decoded";
    const auto whole = decode_in_pieces(stream, {stream.size()}, {8 << 20});
    EXPECT_EQ(whole.failure, "");
    EXPECT_TRUE(whole.finished);
    EXPECT_EQ(whole.consumed, stream.size());
    EXPECT_EQ(whole.output.size(), size);
    EXPECT_EQ(crc32(whole.output), std::stoul(crc_text, nullptr, 16));
  }
  // 7-Zip stores what does not shrink; these must have come out as Deflate64.
  for (const char* needed : {"far-repeats-level9", "same-byte-level5", "random-level5", "text-level1"}) {
    EXPECT_TRUE(names.contains(needed)) << needed;
  }
}

}  // namespace
}  // namespace kalmira::testing
