/*
 * Tests read_catalogue, which reads a stream holding a JSON array of release records and returns
 * the first record as a JavaRelease or an error message. Bodies are built from one fixed record,
 * kFirst, by replacing, removing or prepending members. Each table pairs a body with the release
 * it must give or with a piece of the message it must fail with. GeneratedText produces bodies
 * hundreds of megabytes long without holding them, and measure_in_child runs such a read in a
 * child process to check that peak memory stays flat.
 */
#include "download/release_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <vector>

#include "support/test_support.hpp"

namespace kalmira {
namespace {

using testing::measure_in_child;
using testing::nested_json;

// The record the usable cases expect back; first_release() holds the same six values, and the
// array-form cases list them in this order.
const std::string kFirst =
    R"({"downloadUrl":"https://example.test/a.tar.gz","featureVersion":25,"packageType":"tar.gz",)"
    R"("version":"25+37","filename":"a.tar.gz","size":117540219})";
const std::string kSecond = R"({"downloadUrl":"https://example.test/b.zip","featureVersion":26,"packageType":"zip",)"
                            R"("version":"26+1","filename":"b.zip","size":5})";

JavaRelease first_release() {
  return JavaRelease{"https://example.test/a.tar.gz", 25, "tar.gz", "25+37", "a.tar.gz", 117540219, std::nullopt};
}

// The first record with one member replaced (or, with an empty value, removed).
std::string first_with(const std::string& key, const std::string& value) {
  std::string text = kFirst;
  // The quoted name with its colon is searched for, so only a whole key matches.
  const auto start = text.find("\"" + key + "\":");
  // The value ends at the next comma or closing brace, which works because no value in kFirst
  // contains either.
  auto end = text.find_first_of(",}", start);
  if (value.empty()) {
    const bool last = text[end] == '}';
    // A last member takes the comma before it (from start - 1) and keeps the closing brace, so
    // removing size turns ...gz","size":117540219} into ...gz"}; any other member goes together
    // with the comma after it.
    return last ? text.erase(start - 1, end - start + 1) : text.erase(start, end - start + 1);
  }
  // The replacement may carry extra members, as the sha1 cases do by passing 117540219,"sha1":...
  // in place of the size.
  return text.replace(start, end - start, "\"" + key + "\":" + value);
}

// The first record with one more member in front.
std::string first_after(const std::string& member) { return "{" + member + "," + kFirst.substr(1); }

Result<JavaRelease> read(const std::string& text) {
  std::istringstream stream(text);
  return read_catalogue(stream);
}

// A case that must succeed: a label for messages, the response body and the release it must give.
struct Usable {
  const char* name;
  std::string body;
  JavaRelease expected;
};

TEST(ReleaseCatalogue, UsableAnswersGiveTheFirstRelease) {
  const std::string long_url = "https://example.test/" + std::string(65'536 - 21, 'a');
  JavaRelease with_long_url = first_release();
  with_long_url.downloadUrl = long_url;
  JavaRelease with_sha1 = first_release();
  // Lower case, while the body sends some of these letters in upper case: the kept sha1 is folded
  // to lower case.
  with_sha1.sha1 = "0123456789abcdef0123456789abcdef01234567";
  JavaRelease zero = first_release();
  // A size of zero is accepted as it stands.
  zero.size = 0;

  // A flawed sha1 (wrong type, length or characters, an object, a repeat, a lone surrogate, over
  // 64 KiB) is dropped and the release still read, whereas a repeated size fails. Members the
  // reader does not use are skipped whatever they hold, here or in later elements.
  const Usable cases[] = {
      {"one release", "[" + kFirst + "]", first_release()},
      {"first of two, even when the second is newer", "[" + kFirst + "," + kSecond + "]", first_release()},
      {"surrounding white space", " \r\n\t[ " + kFirst + " ]\n\n", first_release()},
      {"extra members of any kind",
       R"([{"sha256":"ab","releaseDate":"2025-09-16","nested":{"a":[1,{"size":"x"}],"b":null},"latest":true,)" +
           kFirst.substr(1) + "]",
       first_release()},
      {"array form", R"([["https://example.test/a.tar.gz",25,"tar.gz","25+37","a.tar.gz",117540219]])",
       first_release()},
      {"zero size", "[" + first_with("size", "0") + "]", zero},
      {"sha1 kept in lower case",
       "[" + first_with("size", R"(117540219,"sha1":"0123456789ABCDEF0123456789abcdef01234567")") + "]", with_sha1},
      {"sha1 not a string", "[" + first_with("size", R"(117540219,"sha1":12)") + "]", first_release()},
      {"sha1 too short", "[" + first_with("size", R"(117540219,"sha1":"0123")") + "]", first_release()},
      {"sha1 not hex", "[" + first_with("size", R"(117540219,"sha1":"0123456789abcdef0123456789abcdef0123456z")") + "]",
       first_release()},
      {"sha1 an object",
       "[" + first_with("size", R"(117540219,"sha1":{"sha1":"0123456789abcdef0123456789abcdef01234567"})") + "]",
       first_release()},
      {"sha1 repeated",
       "[" +
           first_with(
               "size",
               R"(117540219,"sha1":"0123456789abcdef0123456789abcdef01234567","sha1":"0123456789abcdef0123456789abcdef01234567")") +
           "]",
       first_release()},
      {"sha1 with a lone surrogate", "[" + first_with("size", R"(117540219,"sha1":"\ud800")") + "]", first_release()},
      {"sha1 longer than 64 KiB",
       "[" + first_with("size", "117540219,\"sha1\":\"" + std::string(65'537, 'a') + "\"") + "]", first_release()},
      {"downloadUrl of 64 KiB", "[" + first_with("downloadUrl", "\"" + long_url + "\"") + "]", with_long_url},
      {"ignored name that begins with a field's", "[" + first_after(R"("sizes":"x")") + "]", first_release()},
      {"ignored overflowing number", "[" + first_after(R"("x":1e400)") + "]", first_release()},
      {"ignored huge negative number", "[" + first_after(R"("x":-1e400)") + "]", first_release()},
      {"ignored huge integer", "[" + first_after(R"("x":-123456789012345678901234567890)") + "]", first_release()},
      {"ignored lone high surrogate", "[" + first_after(R"("x":"\ud800")") + "]", first_release()},
      {"ignored lone low surrogate", "[" + first_after(R"("x":"\udc00\ud800")") + "]", first_release()},
      {"ignored key with a lone surrogate", "[" + first_after(R"("size\udc00":"x")") + "]", first_release()},
      {"ignored values deep inside", "[" + first_after(R"("x":[{"y":[1e400,"\ud800"]},{"\udc00":-1e400}])") + "]",
       first_release()},
      {"ignored deep nesting", "[" + first_after("\"x\":" + nested_json(100'000)) + "]", first_release()},
      {"odd values in a later element", "[" + kFirst + "," + first_after(R"("x":[1e400,"\udfff"])") + "]",
       first_release()},
  };
  for (const auto& c : cases) {
    const auto release = read(c.body);
    // Only the first 400 characters of the body are printed, since some bodies run past 64 KiB.
    EXPECT_TRUE(release) << c.name << ": " << release.error() << "\n" << c.body.substr(0, 400);
    if (release) {
      EXPECT_EQ(*release, c.expected) << c.name;
    }
  }
}

// size takes the whole unsigned 64-bit range and featureVersion the whole unsigned 32-bit range;
// one past each maximum fails in UnusableAnswersFail.
TEST(ReleaseCatalogue, LargestIntegersAreInRange) {
  JavaRelease expected = first_release();
  expected.size = 18446744073709551615u;
  expected.featureVersion = 4294967295u;
  std::string text = first_with("size", "18446744073709551615");
  const auto start = text.find("\"featureVersion\":");
  // featureVersion is replaced by hand because first_with starts again from kFirst and would undo
  // the size already changed.
  text.replace(start, text.find(',', start) - start, "\"featureVersion\":4294967295");
  const auto release = read("[" + text + "]");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(*release, expected);
}

TEST(ReleaseCatalogue, UnusableAnswersFail) {
  struct Unusable {
    const char* name;
    std::string body;
    std::string failure;  // a part of the message
  };
  // Any flaw in any element fails the whole read, even when the first record is usable. Lone
  // surrogates fail only in kept fields, but broken UTF-8, bad escapes and raw control characters
  // fail even in skipped members. Anything after the array, a single NUL included, is invalid
  // JSON.
  const Unusable cases[] = {
      {"empty array", "[]", "No releases found"},
      {"empty array with white space", " [ ] ", "No releases found"},
      {"empty body", "", "invalid JSON"},
      {"object at the top level", R"({"error":"rate limited"})", "expected an array of records"},
      {"a record at the top level", kFirst, "expected an array of records"},
      {"second element lacks size", "[" + kFirst + "," + first_with("size", "") + "]", "missing field `size`"},
      {"first element lacks downloadUrl", "[" + first_with("downloadUrl", "") + "]", "missing field `downloadUrl`"},
      {"featureVersion as a string", "[" + first_with("featureVersion", R"("25")") + "]", "featureVersion"},
      {"featureVersion too large", "[" + first_with("featureVersion", "4294967296") + "]", "featureVersion"},
      {"size with an exponent", "[" + first_with("size", "1.5e8") + "]", "size"},
      {"size with a fraction", "[" + first_with("size", "117540219.0") + "]", "size"},
      {"negative size", "[" + first_with("size", "-1") + "]", "size"},
      {"size beyond 64 bits", "[" + first_with("size", "18446744073709551616") + "]", "size"},
      {"size null", "[" + first_with("size", "null") + "]", "size"},
      {"downloadUrl longer than 64 KiB",
       "[" + first_with("downloadUrl", "\"https://example.test/" + std::string(65'536 - 20, 'a') + "\"") + "]",
       "field `downloadUrl` is longer than 65536 bytes"},
      {"version longer than 64 KiB in a later record",
       "[" + kFirst + "," + first_with("version", "\"" + std::string(1 << 20, '2') + "\"") + "]",
       "field `version` is longer than 65536 bytes"},
      {"a long string in place of size", "[" + first_with("size", "\"" + std::string(65'537, '1') + "\"") + "]",
       "field `size` must be an unsigned integer"},
      {"version as a number", "[" + first_with("version", "25") + "]", "version"},
      {"filename as an array", "[" + first_with("filename", R"(["a"])") + "]", "nested"},
      {"repeated key", "[" + first_with("size", "1,\"size\":2") + "]", "duplicate field `size`"},
      {"trailing text", "[" + kFirst + "] and more", "invalid JSON"},
      {"second value", "[" + kFirst + "] []", "invalid JSON"},
      {"cut short", "[" + kFirst, "invalid JSON"},
      {"scalar element", "[" + kFirst + ",1]", "expected an array of records"},
      {"array form too short", R"([["https://example.test/a.tar.gz",25,"tar.gz","25+37","a.tar.gz"]])",
       "missing field `size`"},
      {"array form too long", R"([["https://example.test/a.tar.gz",25,"tar.gz","25+37","a.tar.gz",1,"x"]])",
       "too many"},
      {"byte-order mark", "\xEF\xBB\xBF[" + kFirst + "]", "byte-order mark"},
      {"broken UTF-8 in a string", "[" + first_with("version", "\"25\xFF\"") + "]", "invalid JSON"},
      {"broken UTF-8 in an ignored string", "[" + first_after("\"x\":\"\xC3\x28\"") + "]", "invalid JSON"},
      {"NUL after the array", "[" + kFirst + "]" + std::string(1, '\0'), "invalid JSON"},
      {"NUL and text after the array", "[" + kFirst + "]" + std::string("\0 x", 3), "invalid JSON"},
      {"NUL inside a string", "[" + first_with("version", std::string("\"25\0\"", 5)) + "]", "invalid JSON"},
      {"NUL in white space before the array", std::string(" \0 ", 3) + "[" + kFirst + "]", "invalid JSON"},
      {"NUL between elements", "[" + kFirst + std::string("\0,", 2) + kSecond + "]", "invalid JSON"},
      {"version with a lone surrogate", "[" + first_with("version", R"("25\ud800")") + "]", "version"},
      {"filename with a lone low surrogate", "[" + first_with("filename", R"("\udc00a")") + "]", "filename"},
      {"size overflowing", "[" + first_with("size", "1e400") + "]", "size"},
      {"size huge negative", "[" + first_with("size", "-1e400") + "]", "size"},
      {"size a huge integer", "[" + first_with("size", "123456789012345678901234567890") + "]", "size"},
      {"invalid number in an ignored member", "[" + first_after(R"("x":-)") + "]", "invalid JSON"},
      {"bad escape in an ignored member", "[" + first_after(R"("x":"\u00g0")") + "]", "invalid JSON"},
      {"raw control character in an ignored member", "[" + first_after("\"x\":\"\x1F\"") + "]", "invalid JSON"},
      {"mismatched brackets in an ignored member", "[" + first_after(R"("x":[1})") + "]", "invalid JSON"},
  };
  for (const auto& c : cases) {
    const auto release = read(c.body);
    EXPECT_FALSE(release) << c.name;
    if (!release) {
      // Only part of the message is matched, so the text around it may vary.
      EXPECT_NE(release.error().find(c.failure), std::string::npos) << c.name << ": " << release.error();
    }
  }
}

// A text made of pieces, each repeated a number of times, produced as it is read and never held
// whole: a body far larger than anything the reader may keep.
class GeneratedText final : public std::streambuf {
 public:
  // A text and how many times in a row it is produced before the next piece starts.
  struct Piece {
    std::string text;
    std::size_t repeat = 1;
  };
  explicit GeneratedText(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

 protected:
  // Refills the 64 KiB buffer from where the last call stopped: piece_ is the current piece,
  // repeated_ the copies of it already finished, offset_ the position inside the copy under way.
  // For a 100-byte piece, a first refill copies 655 whole copies and 36 bytes, leaving offset_ at
  // 36.
  int_type underflow() override {
    std::size_t filled = 0;
    while (filled < buffer_.size() && piece_ < pieces_.size()) {
      const Piece& piece = pieces_[piece_];
      const std::size_t count = std::min(buffer_.size() - filled, piece.text.size() - offset_);
      std::copy_n(piece.text.data() + offset_, count, buffer_.data() + filled);
      filled += count;
      offset_ += count;
      if (offset_ == piece.text.size()) {
        offset_ = 0;
        // Once the last copy of a piece is done, the counter restarts at zero for the next piece.
        if (++repeated_ == piece.repeat) repeated_ = 0, ++piece_;
      }
    }
    // Nothing filled means every piece is spent, which ends the stream.
    if (filled == 0) return traits_type::eof();
    // Only the filled part is exposed, so a short last refill ends where the text ends.
    setg(buffer_.data(), buffer_.data(), buffer_.data() + filled);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  std::vector<Piece> pieces_;
  std::size_t piece_ = 0, repeated_ = 0, offset_ = 0;
  // The stream's one buffer, so its own memory is these 64 KiB plus the pieces, however large
  // repeat is.
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

// Every kind of string content the reader must still check: plain text, each escape, a lone
// surrogate, a surrogate pair and raw multi-byte UTF-8.
const std::string kStringPattern = R"(plain \" \\ \/ \b\f\n\r\t \u00e9 \ud800 \ud83d\ude00 )"
                                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";

TEST(ReleaseCatalogue, HugeSkippedStringsKeepMemoryFlat) {
  // 40 MiB of string under sanitizers, 256 MiB otherwise.
  constexpr std::size_t kStringBytes = testing::kSanitized ? 40u << 20 : 256u << 20;
  // Whole patterns only, so no escape or UTF-8 sequence is cut at the end; the string is at most
  // kStringBytes long.
  const std::size_t repeat = kStringBytes / kStringPattern.size();
  // kFirst without its brace, after a comma, so it goes on with the same object once the long
  // member ends.
  const std::string rest = "," + kFirst.substr(1);
  // The long string sits as a skipped value, as a skipped key, and deep inside a skipped member of
  // the second record.
  const struct {
    const char* name;
    std::vector<GeneratedText::Piece> body;
  } cases[] = {
      {"value of an ignored member", {{"[{\"notes\":\""}, {kStringPattern, repeat}, {"\"" + rest + "]"}}},
      {"name of an ignored member", {{"[{\""}, {kStringPattern, repeat}, {"\":1" + rest + "]"}}},
      {"deep in an ignored member of a later record",
       {{"[" + kFirst + ",{\"x\":[{\"y\":\""}, {kStringPattern, repeat}, {"\"}]" + rest + "]"}}},
  };
  for (const auto& c : cases) {
    // The lambda runs in a child process, whose peak memory growth is reported with its result.
    const auto measured = measure_in_child([&] {
      GeneratedText text(c.body);
      std::istream stream(&text);
      const auto release = read_catalogue(stream);
      return release && *release == first_release();
    });
    ASSERT_TRUE(measured) << c.name << ": the reading child died or could not be measured";
    EXPECT_TRUE(measured->succeeded) << c.name;
    // What the reader keeps must not grow with the string.
    EXPECT_LT(measured->peak_growth_kib, 16 * 1024) << c.name;
    std::cout << c.name << ": peak memory grew by " << measured->peak_growth_kib << " KiB\n";
  }
}

TEST(ReleaseCatalogue, Sha1Form) {
  // Exactly 40 hex digits pass, in either case; 39 or 41 digits, a 'g' or an empty string fail.
  EXPECT_TRUE(is_sha1_hex("0123456789abcdefABCDEF0123456789abcdef01"));
  EXPECT_FALSE(is_sha1_hex("0123456789abcdefABCDEF0123456789abcdef0"));
  EXPECT_FALSE(is_sha1_hex("0123456789abcdefABCDEF0123456789abcdef012"));
  EXPECT_FALSE(is_sha1_hex("0123456789abcdefABCDEF0123456789abcdef0g"));
  EXPECT_FALSE(is_sha1_hex(""));
}

}  // namespace
}  // namespace kalmira
