/*
 * Tests reading and writing the settings record: exact serialized bytes, the records parsed from
 * many valid and invalid texts, and a write-then-read round trip for each accepted text. Test
 * texts are built from one valid template, either by adding a member in front or by replacing one
 * member's value. Other tests point HOME at a temporary folder to check where the file goes, that
 * saving replaces old content, that load memory stays bounded while skipping a huge member, and
 * how save failures read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>

#include "config/settings.hpp"
#include "support/test_support.hpp"

namespace kalmira {

// Declared in `kalmira`, beside `Config`, so googletest finds it by argument lookup and prints the
// date in RFC 3339 form on failures.
void PrintTo(const Config& config, std::ostream* out) {
  *out << "{" << config.java_version << ", " << config.java_feature_version << ", "
       << format_rfc3339(config.install_date) << "}";
}

namespace {

using testing::nested_json;
using testing::ScopedEnv;
using testing::TempDir;

// Seconds since the Unix epoch; `kYear10000 - 1` is the last second of year 9999.
constexpr std::int64_t k2025 = 1735689600;         // 2025-01-01T00:00:00Z
constexpr std::int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00Z
constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z

// The exact bytes `serialize_config` must write: two-space indent, `": "` separators and no final
// newline. It serves both as expected output and as parser input.
std::string file_text(const std::string& date_text) {
  return "{\n  \"java_version\": \"25+37\",\n  \"java_feature_version\": 25,\n  \"install_date\": \"" + date_text +
         "\"\n}";
}

// A valid file with one more member before the required ones.
std::string with_extra(const std::string& member) {
  // `substr(1)` drops the template's `{`, so the new member comes first. For example, `"x":1`
  // gives `{"x":1,\n  "java_version"...`.
  return "{" + member + "," + file_text("2025-01-01T00:00:00Z").substr(1);
}

// A valid file whose member `key` holds `value` in place of its own.
std::string with_member(const std::string& key, const std::string& value) {
  std::string text = file_text("2025-01-01T00:00:00Z");
  // `start` is the first byte of the value: two quotes, a colon and a space make `key.size() + 4`
  // bytes after the match.
  const auto start = text.find("\"" + key + "\": ") + key.size() + 4;
  // The value ends at the next comma or newline. For example, `with_member("java_feature_version",
  // "-0")` turns `25,` into `-0,`.
  return text.replace(start, text.find_first_of(",\n", start) - start, value);
}

// The cases show the rule: no fraction for 0, otherwise the shortest of 3, 6 or 9 digits that
// holds the nanoseconds. So 1'500'000 becomes .001500 and 1 becomes nine digits.
TEST(SettingsFile, WrittenBytesFollowTheFractionRule) {
  const struct {
    std::uint32_t nanos;
    const char* date;
  } cases[] = {
      {0, "2025-01-01T00:00:00Z"},
      {500'000'000, "2025-01-01T00:00:00.500Z"},
      {1'500'000, "2025-01-01T00:00:00.001500Z"},
      {1, "2025-01-01T00:00:00.000000001Z"},
      {123'456'789, "2025-01-01T00:00:00.123456789Z"},
  };
  for (const auto& c : cases) {
    const Config config{"25+37", 25, {k2025, c.nanos}};
    EXPECT_EQ(serialize_config(config), file_text(c.date)) << c.nanos;
    // Each written text must also read back as the same record.
    EXPECT_EQ(parse_config(serialize_config(config)), config) << c.nanos;
  }
}

TEST(SettingsFile, VersionTextIsEscapedButNotAsciiFolded) {
  // A space, quotes, a non-ASCII letter, a backslash and a newline. The check below shows that
  // quote, backslash and newline are escaped, while ë stays as raw UTF-8.
  const Config config{"25 \"ë\"\\\n", 7, {0, 0}};
  const std::string text = serialize_config(config);
  EXPECT_NE(text.find("\"java_version\": \"25 \\\"ë\\\"\\\\\\n\""), std::string::npos) << text;
  EXPECT_EQ(parse_config(text), config);
}

TEST(SettingsFile, InvalidFilesGiveNoRecord) {
  const std::string valid = file_text("2025-01-01T00:00:00Z");
  // Every text here must yield an empty optional. "date with bad day" is 29 February of 2025,
  // which is not a leap year.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + valid},
      {"duplicate key",
       R"({"java_version":"a","java_version":"b","java_feature_version":25,"install_date":"2025-01-01T00:00:00Z"})"},
      {"missing install_date", R"({"java_version":"a","java_feature_version":25})"},
      {"fraction", R"({"java_version":"a","java_feature_version":25.0,"install_date":"2025-01-01T00:00:00Z"})"},
      {"exponent", R"({"java_version":"a","java_feature_version":2e1,"install_date":"2025-01-01T00:00:00Z"})"},
      {"negative", R"({"java_version":"a","java_feature_version":-1,"install_date":"2025-01-01T00:00:00Z"})"},
      {"too large", R"({"java_version":"a","java_feature_version":4294967296,"install_date":"2025-01-01T00:00:00Z"})"},
      {"version not a string",
       R"({"java_version":25,"java_feature_version":25,"install_date":"2025-01-01T00:00:00Z"})"},
      {"feature version a string",
       R"({"java_version":"a","java_feature_version":"25","install_date":"2025-01-01T00:00:00Z"})"},
      {"date not a string", R"({"java_version":"a","java_feature_version":25,"install_date":1735689600})"},
      {"trailing letter", valid + "x"},
      {"two values", valid + " {}"},
      {"two-element array", R"(["a",25])"},
      {"four-element array", R"(["a",25,"2025-01-01T00:00:00Z",1])"},
      {"array with nested value", R"(["a",[25],"2025-01-01T00:00:00Z"])"},
      {"top-level string", R"("a")"},
      {"empty file", ""},
      {"invalid UTF-8",
       "{\"java_version\":\"\xC3\x28\",\"java_feature_version\":25,\"install_date\":\"2025-01-01T00:00:00Z\"}"},
      {"invalid UTF-8 outside the value", valid + " \xFF"},
      {"invalid UTF-8 in a skipped member", with_extra("\"notes\":\"\xED\xA0\x80\"")},
      {"date without zone", file_text("2025-01-01T00:00:00")},
      {"date with bad month", file_text("2025-13-01T00:00:00Z")},
      {"date with bad day", file_text("2025-02-29T00:00:00Z")},
      {"date with bad hour", file_text("2025-01-01T24:00:00Z")},
      {"date with empty fraction", file_text("2025-01-01T00:00:00.Z")},
      {"date with short offset", file_text("2025-01-01T00:00:00+03")},
      {"date only", file_text("2025-01-01")},
      {"date with trailing text", file_text("2025-01-01T00:00:00Zx")},
      {"NUL after the value", valid + std::string(1, '\0')},
      {"NUL and text after the value", valid + std::string("\0 x", 3)},
      {"NUL inside a string", with_member("java_version", std::string("\"25\0+37\"", 8))},
      {"NUL in white space before the value", std::string(" \0 ", 3) + valid},
      {"NUL instead of a separator", with_member("java_feature_version", std::string("25\0", 3))},
      {"lone high surrogate in the version", with_member("java_version", R"("25\ud800")")},
      {"lone low surrogate in the version", with_member("java_version", R"("\udc00")")},
      {"reversed surrogate pair in the version", with_member("java_version", R"("\udc00\ud800")")},
      {"overflowing feature version", with_member("java_feature_version", "1e400")},
      {"huge negative feature version", with_member("java_feature_version", "-1e400")},
      {"huge integer feature version", with_member("java_feature_version", "123456789012345678901234567890")},
      {"invalid number in an ignored member", with_extra(R"("x":01)")},
      {"bad escape in an ignored member", with_extra(R"("x":"\x")")},
      {"short unicode escape in an ignored member", with_extra(R"("x":"\u12")")},
      {"raw control character in an ignored member", with_extra("\"x\":\"\t\"")},
      {"bad literal in an ignored member", with_extra(R"("x":nul)")},
      {"unclosed nesting in an ignored member", with_extra(R"("x":[[{"a":1}])")},
      // Dates whose UTC form leaves the years 0000 to 9999 could not be written back.
      {"date before year 0000 in UTC", file_text("0000-01-01T03:00:00+03:15")},
      {"date before year 0000 in UTC, array form", "[\"\\nn\",2,\"0000-01-01T03:00:00+03:15\"]"},
      {"date after year 9999 in UTC", file_text("9999-12-31T23:00:00-03:00")},
      {"leap second into year 10000", file_text("9999-12-31T23:59:60Z")},
      {"version longer than 64 KiB", with_member("java_version", "\"" + std::string(65'537, 'v') + "\"")},
  };
  // Reading continues past a failed case, so one run reports every case that wrongly parses.
  for (const auto& c : cases) EXPECT_FALSE(parse_config(c.text).has_value()) << c.name;
}

TEST(SettingsFile, ValidVariantsGiveTheRightRecord) {
  const Config usual{"25+37", 25, {k2025, 0}};
  // Worked offsets: 03:00+03:00 and 23:30-00:30 of the previous day both come to
  // 2025-01-01T00:00Z. The leap second 2016-12-31T23:59:60 reads as 1483228800, the first second
  // of 2017.
  const struct {
    const char* name;
    std::string text;
    Config expected;
  } cases[] = {
      {"offset date", file_text("2025-01-01T03:00:00+03:00"), {"25+37", 25, {k2025, 0}}},
      {"negative offset", file_text("2024-12-31T23:30:00-00:30"), {"25+37", 25, {k2025, 0}}},
      {"lower-case separators", file_text("2025-01-01t00:00:00.25z"), {"25+37", 25, {k2025, 250'000'000}}},
      {"leap second", file_text("2016-12-31T23:59:60Z"), {"25+37", 25, {1483228800, 0}}},
      {"extra keys of any kind",
       R"({"x":{"y":[1,2,{"z":null}]},"java_version":"v","java_feature_version":0,"install_date":"2025-01-01T00:00:00Z","w":-1.5e3})",
       {"v", 0, {k2025, 0}}},
      {"array form", R"(["v",4294967295,"2025-01-01T00:00:00Z"])", {"v", 4294967295u, {k2025, 0}}},
      {"white space around", " \t\r\n" + file_text("2025-01-01T00:00:00Z") + "\n  \r\n\t", {"25+37", 25, {k2025, 0}}},
      {"ignored overflowing number", with_extra(R"("x":1e400)"), usual},
      {"ignored huge negative number", with_extra(R"("x":-1E+400)"), usual},
      {"ignored underflowing number", with_extra(R"("x":-0.5e-400)"), usual},
      {"ignored huge integer", with_extra(R"("x":123456789012345678901234567890)"), usual},
      {"ignored lone high surrogate", with_extra(R"("x":"a\ud800b")"), usual},
      {"ignored lone low surrogate", with_extra(R"("x":"\udc00")"), usual},
      {"ignored key with a lone surrogate", with_extra(R"("java_version\ud800":1e400)"), usual},
      {"ignored values deep inside", with_extra(R"("x":{"y":[1e400,"\ud800",{"\udc00":-1e400}]})"), usual},
      {"ignored deep nesting", with_extra("\"x\":" + nested_json(100'000)), usual},
      {"negative zero feature version", with_member("java_feature_version", "-0"), {"25+37", 0, {k2025, 0}}},
      {"surrogate pair in the version",
       with_member("java_version", R"("\ud83d\ude00")"),
       {"\xF0\x9F\x98\x80", 25, {k2025, 0}}},
      {"version of 64 KiB",
       with_member("java_version", "\"" + std::string(65'536, 'v') + "\""),
       {std::string(65'536, 'v'), 25, {k2025, 0}}},
      {"earliest date", file_text("0000-01-01T00:00:00Z"), {"25+37", 25, {kYear0, 0}}},
      {"earliest date with an offset", file_text("0000-01-01T03:15:00+03:15"), {"25+37", 25, {kYear0, 0}}},
      {"latest date", file_text("9999-12-31T23:59:59.999999999Z"), {"25+37", 25, {kYear10000 - 1, 999'999'999}}},
      {"latest date with an offset", file_text("9999-12-31T20:59:59-03:00"), {"25+37", 25, {kYear10000 - 1, 0}}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_config(c.text);
    // A non-fatal check, so the other cases still run; the dereference below is guarded by `if
    // (parsed)`.
    EXPECT_TRUE(parsed.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(*parsed, c.expected) << c.name;
      // Whatever is read is written back readable and equal.
      EXPECT_EQ(parse_config(serialize_config(*parsed)), parsed) << c.name;
    }
  }
}

TEST(SettingsFile, HugeSkippedStringKeepsMemoryFlat) {
  // The file is written piece by piece and read from disk: neither side ever holds the string.
  TempDir home;
  ScopedEnv env("HOME", home.path());
  // Saving first creates the settings folder that the huge file is then written into.
  ASSERT_TRUE(save_config(Config{"25+37", 25, {k2025, 0}}).has_value());
  const std::string path = home / "Library/Application Support/KalmiraStore/kalmira-config.json";
  // The pattern mixes escapes, a lone surrogate, a surrogate pair and raw multi-byte UTF-8, so
  // each way of skipping string content is exercised.
  const std::string pattern = R"(plain \" \\ \n \u00e9 \ud800 \ud83d\ude00 )"
                              "\xC3\xA9\xF0\x9F\x98\x80 ";
  // 40 MiB under sanitizers and 300 MiB otherwise, both far above the 16 MiB growth allowed below.
  constexpr std::size_t kStringBytes = testing::kSanitized ? 40u << 20 : 300u << 20;
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string text = with_extra("\"notes\":\"@\"");
    const auto at = text.find('@');
    file << text.substr(0, at);
    std::string block;
    while (block.size() < (1u << 20)) block += pattern;
    // Whole blocks of at least 1 MiB are written, so the string can pass `kStringBytes` by less
    // than one block.
    for (std::size_t written = 0; written < kStringBytes; written += block.size()) file << block;
    file << text.substr(at + 1);
    ASSERT_TRUE(file.good());
  }
  // The load runs in a child process, so its peak memory is measured apart from this test's own
  // allocations.
  const auto measured = testing::measure_in_child([] { return load_config() == Config{"25+37", 25, {k2025, 0}}; });
  ASSERT_TRUE(measured) << "the reading child died or could not be measured";
  EXPECT_TRUE(measured->succeeded);
  // Peak growth is in KiB: 16 * 1024 KiB is 16 MiB.
  EXPECT_LT(measured->peak_growth_kib, 16 * 1024);
  std::cout << "peak memory grew by " << measured->peak_growth_kib << " KiB\n";
}

TEST(SettingsFolder, ComesFromHomeOrThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/some/home");
    // With HOME set, both paths are built from it, ending in "Library/Application
    // Support/KalmiraStore".
    EXPECT_EQ(*settings_folder(), "/some/home/Library/Application Support/KalmiraStore");
    EXPECT_EQ(*settings_file_path(), "/some/home/Library/Application Support/KalmiraStore/kalmira-config.json");
  }
  {
    // An empty HOME falls back to the account's entry (root's, in CI).
    ScopedEnv home("HOME", "");
    const auto folder = settings_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->ends_with("/Library/Application Support/KalmiraStore"));
    // The fallback must still give a home folder, not a path starting at the root.
    EXPECT_FALSE(folder->starts_with("/Library"));
  }
}

TEST(SettingsFile, SaveCreatesTheFolderAndReplacesALongerFile) {
  TempDir home;
  ScopedEnv env("HOME", home.path());
  const std::string path = home / "Library/Application Support/KalmiraStore/kalmira-config.json";

  // The 300-character version makes the first file longer than the second, so the second save must
  // cut off the old tail.
  const Config first{std::string(300, 'x'), 25, {k2025, 0}};
  ASSERT_TRUE(save_config(first).has_value());
  EXPECT_EQ(load_config(), first);

  const Config second{"25+37", 25, {k2025 + 5, 1'500'000}};
  ASSERT_TRUE(save_config(second).has_value());
  EXPECT_EQ(testing::read_text(path), serialize_config(second));
  // A leftover tail from the longer file would show up as a last byte other than `}`.
  EXPECT_EQ(testing::read_text(path).back(), '}');
  EXPECT_EQ(load_config(), second);

  // One trailing letter makes the whole file unreadable: load gives an empty optional, not the
  // earlier record.
  testing::write_text(path, file_text("2025-01-01T00:00:00Z") + "x");
  EXPECT_FALSE(load_config().has_value());
}

TEST(SettingsFile, SaveFailureCarriesTheSystemText) {
  TempDir home;
  ScopedEnv env("HOME", home.path());
  // A file where the "Library" folder should be.
  testing::write_text(home / "Library", "");
  const auto saved = save_config(Config{"v", 1, {0, 0}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace kalmira
