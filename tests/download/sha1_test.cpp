/*
 * Checks sha1_hex and the streaming Sha1 (start, update, finish_hex) against standard vectors, and
 * shows that feeding a million 'a' in pieces of any size gives the same digest.
 */
#include "download/sha1.hpp"

#include <gtest/gtest.h>

namespace kalmira {
namespace {

// A failed digest is recorded and becomes an empty string, so the comparison fails too.
std::string digest_of(std::string_view text) {
  auto digest = sha1_hex(text);
  EXPECT_TRUE(digest) << digest.error();
  return digest.value_or("");
}

TEST(Sha1, StandardVectors) {
  EXPECT_EQ(digest_of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(digest_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(digest_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                      "mnopqrstnopqrstu"),
            "a49b2446a02c645bf419f995b67091253a04a259");
  EXPECT_EQ(digest_of(std::string(1'000'000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PiecesOfAnySizeGiveTheSameDigest) {
  // A million 'a' fed in pieces that straddle the 64-byte blocks in every way.
  const std::string text(1'000'000, 'a');
  // 55 and 56 sit where the final block stops having room for the padding byte and the 8-byte
  // length.
  for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 999u, 8191u}) {
    auto digest = Sha1::start();
    ASSERT_TRUE(digest) << digest.error();
    // The last piece may be shorter: with 999, 1001 full pieces leave 1 byte.
    for (std::size_t at = 0; at < text.size(); at += piece) digest->update(std::string_view(text).substr(at, piece));
    const auto hex = digest->finish_hex();
    ASSERT_TRUE(hex) << hex.error();
    EXPECT_EQ(*hex, "34aa973cd4c4daa4f61eeb2bdbad27316534016f") << piece;
  }
}

}  // namespace
}  // namespace kalmira
