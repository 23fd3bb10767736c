// Name placement, numeric header fields and message text, in isolation.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/entry_names.hpp"
#include "archive/lossy_text.hpp"
#include "archive/tar_header.hpp"

namespace kalmira {
namespace {

// Turns a placement into text: nullopt, a skipped member, becomes <skip>. Components are joined
// with |, so {bin, java} gives bin|java, and an empty vector (the runtime folder itself) gives an
// empty string.
std::string joined(const std::optional<std::vector<std::string>>& components) {
  if (!components) return "<skip>";
  std::string text;
  for (const auto& component : *components) text += (text.empty() ? "" : "|") + component;
  return text;
}

// The first component is always dropped, even when it is . or the empty one before a leading
// slash, so ./jre and /jre keep jre. Empty and . components are ignored, a leading .. is dropped
// like any first component, but a later .. or an empty name skips the member.
TEST(TarMemberPlace, DropsTheFirstComponentByTheTarRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"jre/bin/java", "bin|java"},
      {"./jre/bin/java", "jre|bin|java"},
      {"/jre/bin/java", "jre|bin|java"},
      {"///jre/bin/java", "jre|bin|java"},
      {"jre//bin/./java", "bin|java"},
      {"jre/", ""},
      {"jre", ""},
      {".", ""},
      {"./", ""},
      {"/", ""},
      {"..", ""},
      {"../x", "x"},
      {"jre/../../x", "<skip>"},
      {"jre/a/../b", "<skip>"},
      {"/../x", "<skip>"},
      {"", "<skip>"},
      {"//", ""},
      {"./.", ""},
      {".hidden/x", "x"},
      {"jre/..x/y", "..x|y"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(joined(tar_member_place(name)), expected) << name;
}

// A lone component is kept, a backslash separates like a slash, and a zero byte ends the name, as
// the eight-byte last case shows. None of these names is skipped.
TEST(ZipMemberPlace, KeepsOrdinaryComponentsAndDropsTheFirstOfSeveral) {
  const std::pair<std::string, const char*> cases[] = {
      {"jdk/", "jdk"},      {"jdk/bin/java", "bin|java"},
      {"README", "README"}, {"a/../b/c", "b|c"},
      {"..\\x\\y", "y"},    {"/abs/x", "x"},
      {"../../x", "x"},     {"", ""},
      {"./", ""},           {std::string("top/a\0/b", 8), "a"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(joined(zip_member_place(name)), expected) << name;
}

// No components gives the runtime folder with a trailing slash, the form that error texts use for
// a member mapped onto the runtime folder.
TEST(PlaceText, IsTheRuntimeFolderWithATrailingSlashForNoComponents) {
  EXPECT_EQ(place_text("/rt", {}), "/rt/");
  EXPECT_EQ(place_text("/rt", {"bin", "java"}), "/rt/bin/java");
}

// A cut-off or otherwise invalid run becomes one replacement. Overlong and surrogate forms are
// replaced byte by byte, three each, while valid multibyte text and zero bytes pass through.
TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
  EXPECT_EQ(lossy_utf8(std::string_view("plain")), "plain");
  EXPECT_EQ(lossy_utf8(std::string_view("caf\xC3\xA9")), "caf\xC3\xA9");
  EXPECT_EQ(lossy_utf8(std::string_view("a\xFF"
                                        "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8(std::string_view("\xE2\x82")), "\xEF\xBF\xBD");  // a cut-off sequence is one
  EXPECT_EQ(lossy_utf8(std::string_view("\xE0\x80\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(lossy_utf8(std::string_view("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8(std::string_view("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(lossy_utf8(std::string_view("\xF0\x9F\x98"
                                        "x")),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(lossy_utf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

// A field of `width` bytes holding `text` (zero bytes included), zero-filled after it.
template <std::size_t N>
std::span<const std::byte> field(const char (&text)[N], std::size_t width) {
  // Shared by every call and wiped each time, so a returned span holds only until the next call,
  // and width must not exceed 64.
  static std::byte storage[64];
  std::memset(storage, 0, sizeof storage);
  // N - 1 leaves out the literal's ending zero while keeping any zero bytes written inside it.
  std::memcpy(storage, text, std::min(width, N - 1));
  return {storage, width};
}

// Octal text may carry spaces, zero bytes and a plus sign. A first byte with its top bit set
// starts a big-endian base-256 number, with 0x81 giving 0x01 at the top. 8 is no octal digit, and
// twenty-five sevens need 75 bits.
TEST(TarNumber, ReadsOctalTextAndBase256) {
  EXPECT_EQ(tar_number(field("0000644\0", 8)).value(), 0644u);
  EXPECT_EQ(tar_number(field("  755 ", 8)).value(), 0755u);
  EXPECT_EQ(tar_number(field("+17", 8)).value(), 017u);
  EXPECT_EQ(tar_number(field("\x80\0\0\0\0\0\0\0\0\0\x01\x02", 12)).value(), 0x0102u);
  EXPECT_EQ(tar_number(field("\x81\x02\0\0\0\0\0\x03", 8)).value(), 0x0102000000000003u);
  EXPECT_EQ(tar_number(field("12x4", 12)).error(), "numeric field was not a number: 12x4");
  EXPECT_EQ(tar_number(field("", 12)).value(), 0u);  // zero bytes only, as GNU tar's volume label has
  EXPECT_EQ(tar_number(field("   ", 12)).value(), 0u);
  EXPECT_EQ(tar_number(field(" + ", 12)).error(), "numeric field was not a number:  + ");
  EXPECT_EQ(tar_number(field("8", 12)).error(), "numeric field was not a number: 8");
  EXPECT_EQ(tar_number(field("12\xFF", 12)).error(), "numeric field did not have utf-8 text: 12\xEF\xBF\xBD");
  EXPECT_FALSE(tar_number(field("7777777777777777777777777", 24)));  // more than 64 bits
}

}  // namespace
}  // namespace kalmira
