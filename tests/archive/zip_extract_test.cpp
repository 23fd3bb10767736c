// The ZIP path: counting, name placement, data only, and its texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "archive/extract.hpp"
#include "archive_test_support.hpp"
#include "support/test_support.hpp"

namespace kalmira::testing {
namespace {

// `umask` can only be read by setting it, so this sets 0, restores the old mask, and returns 0666
// with the mask bits cleared. For example, mask 022 gives 0644.
std::uint32_t new_file_mode() {
  // The mask must be restored at once; until then, files made by this process would be created
  // unmasked.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Each test gets a fresh temporary folder with a settings folder inside. The package and runtime
// paths live in it, and `log` collects every progress event.
class ZipExtract : public ::testing::Test {
 protected:
  void SetUp() override { make_folders(dir / "settings"); }

  // The third argument, the folder "outside", goes to `make_fixture` along with the package path.
  // Extraction is then asked for the "zip" type.
  Status unpack(const std::string& fixture) {
    make_fixture(fixture, package, dir / "outside");
    return extract_package(package, runtime, "zip", log.callback());
  }
  std::string at(const std::string& relative) const { return runtime + "/" + relative; }
  // The expected progress after `done` finished entries out of `total`: one pair per entry. For
  // example, `counted(2, 5)` gives {(1,5),(2,5)}, and `done` 0 gives no events.
  static std::vector<std::pair<std::uint64_t, std::uint64_t>> counted(std::uint64_t done, std::uint64_t total) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
    for (std::uint64_t i = 1; i <= done; ++i) events.emplace_back(i, total);
    return events;
  }

  // `dir` must stay declared before `package` and `runtime`, because they are built from it in
  // declaration order.
  TempDir dir;
  std::string package = dir / "settings/package.zip";
  std::string runtime = dir / "settings/JRE-25";
  ProgressLog log;
};

TEST_F(ZipExtract, PlacesNamesByTheZipRuleAndCountsEntries) {
  ASSERT_TRUE(unpack("zip-names"));
  // Six events for six entries, including the entry that only makes the empty `jdk` folder.
  EXPECT_EQ(log.events, counted(6, 6));
  EXPECT_TRUE(is_folder(at("jdk")));
  EXPECT_TRUE(std::filesystem::is_empty(at("jdk")));
  EXPECT_EQ(read_text(at("bin/java")), "java\n");
  EXPECT_EQ(mode_of(at("bin/java")), 0755u);  // recorded on a Unix host
  EXPECT_EQ(read_text(at("README")), "readme\n");
  EXPECT_EQ(read_text(at("b/c")), "c\n");
  EXPECT_EQ(read_text(at("y")), "y\n");
}

TEST_F(ZipExtract, CreatesMissingFolders) {
  ASSERT_TRUE(unpack("zip-missing-folders"));
  EXPECT_EQ(read_text(at("lib/server/libjvm.so")), "jvm\n");
}

TEST_F(ZipExtract, AnArchiveWithoutEntriesSucceedsSilently) {
  ASSERT_TRUE(unpack("zip-empty"));
  EXPECT_TRUE(log.events.empty());
  // An empty archive does not even create the runtime folder.
  EXPECT_FALSE(exists(runtime));
}

TEST_F(ZipExtract, AnEncryptedEntryStopsTheExtractionAfterTheEntriesBeforeIt) {
  const auto result = unpack("zip-encrypted-third");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unsupported Zip archive: Password required to decrypt file");
  // The total is 5 even though only 2 entries finished: the count comes from the archive, not from
  // what was written.
  EXPECT_EQ(log.events, counted(2, 5));
  EXPECT_EQ(read_text(at("f0")), "content 0\n");
  EXPECT_EQ(read_text(at("f1")), "content 1\n");
  EXPECT_FALSE(exists(at("f2")));
  EXPECT_FALSE(exists(at("f3")));
}

// Every regular file below a folder, by relative path, with its content.
std::map<std::string, std::string> files_below(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Only regular files are kept, keyed by path relative to the top folder, so two trees compare
    // by name and content alone.
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] = read_text(entry.path());
  }
  return files;
}

struct MethodCase {
  const char* fixture;
};

class ZipMethods : public ZipExtract, public ::testing::WithParamInterface<MethodCase> {};

// Archives made by real tools (7-Zip, Python's zipfile; the zstd tool for the one method no tool at
// hand writes into a ZIP), unpacked byte for byte as the tool was given the files.
TEST_P(ZipMethods, UnpackByteExact) {
  const std::string expected = dir / "expected";
  // `make_fixture` writes the archive and also places the source files under `expected`, which the
  // unpacked tree must match exactly.
  make_fixture(GetParam().fixture, package, expected);
  const auto result = extract_package(package, runtime, "zip", log.callback());
  ASSERT_TRUE(result) << result.error();
  const auto want = files_below(expected);
  // Without this check, two empty trees would compare equal and the test would pass with nothing
  // unpacked.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(files_below(runtime), want);
  EXPECT_FALSE(log.events.empty());
}

const MethodCase kMethodCases[] = {
    {"zip-python-stored"}, {"zip-python-deflate"}, {"zip-python-bzip2"}, {"zip-python-lzma"}, {"zip-7z-deflate64"},
    {"zip-7z-lzma"},       {"zip-7z-bzip2"},       {"zip-7z-ppmd"},      {"zip-7z-xz"},       {"zip-zstd"},
    {"zip-methods"},       {"zip-7z-bzip2-link"},  {"zip-7z-ppmd-link"}, {"zip-7z-xz-link"},  {"zip-7z-deflate64-link"},
};
INSTANTIATE_TEST_SUITE_P(Tools, ZipMethods, ::testing::ValuesIn(kMethodCases), fixture_name<MethodCase>);

struct FailureCase {
  const char* fixture;
  const char* text;
  std::uint64_t events;  // entries finished before the failure
  // The entry count reported with each progress event; 0 where the failure comes before the
  // archive's entries are counted.
  std::uint64_t total;
};

class ZipFailures : public ZipExtract, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ZipFailures, GiveTheirTextAfterTheEntriesBeforeThem) {
  const auto& expected = GetParam();
  const auto result = unpack(expected.fixture);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), expected.text);
  EXPECT_EQ(log.events, counted(expected.events, expected.total));
  // When no entry finished, the runtime folder must not have been created at all.
  if (expected.events == 0) {
    EXPECT_FALSE(exists(runtime));
  }
}

const FailureCase kFailureCases[] = {
    {"zip-bad-local-header", "invalid Zip archive: Invalid local file header", 1, 2},
    {"zip-bad-crc", "Invalid checksum", 1, 2},
    {"zip-corrupt-deflate", "corrupt deflate stream", 1, 2},
    {"zip-corrupt-bzip2", "invalid Zip archive: corrupt bzip2 data", 1, 2},
    {"zip-corrupt-lzma", "invalid Zip archive: corrupt LZMA data", 1, 2},
    {"zip-truncated-lzma", "invalid Zip archive: truncated LZMA data", 1, 2},
    {"zip-corrupt-xz", "invalid Zip archive: corrupt XZ data", 1, 2},
    {"zip-corrupt-zstd", "invalid Zip archive: corrupt Zstandard data", 1, 2},
    {"zip-7z-corrupt-deflate64", "invalid Zip archive: corrupt deflate64 stream: invalid block type", 1, 2},
    {"zip-7z-truncated-deflate64", "invalid Zip archive: truncated Deflate64 data", 1, 2},
    {"zip-unknown-method", "unsupported Zip archive: Compression method not supported", 0, 1},
    {"zip-encrypted-listed-first", "unsupported Zip archive: Password required to decrypt file", 0, 3},
    {"tar-as-zip", "invalid Zip archive: not a Zip archive", 0, 0},
    {"zip-shared-local-header", "invalid Zip archive: two entries share one local file header", 0, 0},
    {"zip-directory-too-big", "invalid Zip archive: central directory does not fit in the file", 0, 0},
    {"zip-local-header-beyond-end", "invalid Zip archive: local file header lies outside the file", 0, 0},
    {"zip-data-beyond-end", "invalid Zip archive: entry data lies outside the file", 0, 1},
    {"zip-multi-volume", "unsupported Zip archive: multi-volume archives are not supported", 0, 0},
    {"zip64-multi-volume", "unsupported Zip archive: multi-volume archives are not supported", 0, 0},
    {"zip64-offset-overflow", "invalid Zip archive: local file header lies outside the file", 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, ZipFailures, ::testing::ValuesIn(kFailureCases), fixture_name<FailureCase>);

TEST_F(ZipExtract, EntriesAreTakenInDirectoryOrder) {
  ASSERT_TRUE(unpack("zip-same-name-twice"));
  EXPECT_EQ(log.events, counted(2, 2));
  // Both entries are written in order, so the second overwrites the first and the file keeps the
  // last-listed content.
  EXPECT_EQ(read_text(at("dup")), "stored first");  // listed last, so written last
}

TEST_F(ZipExtract, UnixModesGiveTheirMaskedPermissionBitsOtherEntriesTheDefault) {
  ASSERT_TRUE(unpack("zip-modes"));
  EXPECT_EQ(mode_of(at("bin/java")), 0755u);
  EXPECT_EQ(mode_of(at("bin/private")), 0700u);
  EXPECT_EQ(mode_of(at("bin/setuid")), 0755u);            // only the permission bits
  EXPECT_EQ(mode_of(at("bin/shared")), new_file_mode());  // reduced by the mask like every mode
  EXPECT_EQ(mode_of(at("dos/tool")), new_file_mode());    // made on another system
  EXPECT_EQ(mode_of(at("bare")), new_file_mode());        // no file type in the attributes
  EXPECT_EQ(mode_of(at("link")), new_file_mode());        // a link is written as a plain file
  EXPECT_EQ(read_text(at("link")), "bin/java");
}

// `log` accumulates events, so it is cleared before each fixture. The runtime is not cleared, so
// the check of "a" after the loop reads what the last fixture wrote.
TEST_F(ZipExtract, ReadsDirectoriesWhereverTheyAreFound) {
  for (const char* fixture : {"zip64", "zip64-placeholders", "zip64-wide-fields-prepended"}) {
    log.events.clear();
    ASSERT_TRUE(unpack(fixture)) << fixture;
    EXPECT_EQ(log.events, counted(2, 2)) << fixture;
    EXPECT_EQ(read_text(at("b")), "b64") << fixture;
  }
  EXPECT_EQ(read_text(at("a")), std::string(100, 'a'));
  for (const char* fixture : {"zip-prepended", "zip-prepended-absolute"}) {
    ASSERT_TRUE(unpack(fixture)) << fixture;
    EXPECT_EQ(read_text(at("a")), "after a program") << fixture;
  }
}

TEST_F(ZipExtract, ALinkEntryBecomesAFileHoldingItsTarget) {
  ASSERT_TRUE(unpack("zip-symlink-entry"));
  EXPECT_FALSE(is_symlink(at("link")));
  EXPECT_EQ(read_text(at("link")), "target/of/link");
}

// A missing package gives the system error text, while a folder passed as the package gives the
// generic "i/o error".
TEST_F(ZipExtract, PackageFailuresGiveSystemTextOrIoError) {
  auto missing = extract_zip(dir / "absent.zip", runtime, log.callback());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = extract_zip(dir.path(), runtime, log.callback());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "i/o error");
}

TEST_F(ZipExtract, AFileReplacesALinkAtItsPlaceInsteadOfWritingThroughIt) {
  make_folders(dir / "outside");
  write_text(dir / "outside/secret", "secret\n");
  make_folders(runtime);
  // Made relative to the runtime folder (settings/JRE-25), the link resolves to
  // dir/outside/secret.
  ASSERT_EQ(::symlink("../../outside/secret", (runtime + "/evil").c_str()), 0);
  const auto result = unpack("zip-file-over-link");
  ASSERT_TRUE(result) << result.error();
  // The file outside must keep its content; the entry replaces the link itself.
  EXPECT_EQ(read_text(dir / "outside/secret"), "secret\n");
  EXPECT_FALSE(is_symlink(at("evil")));
  EXPECT_EQ(read_text(at("evil")), "replaces the link");
}

TEST_F(ZipExtract, NamesThatClimbOrStartAtTheRootLandInside) {
  ASSERT_TRUE(unpack("zip-hostile-names"));
  EXPECT_EQ(read_text(at("secret")), "pwned");
  EXPECT_EQ(read_text(at("outside/new")), "pwned");
  // Names that climb out of the runtime or start at the root are placed under the runtime instead,
  // so nothing appears in dir/outside.
  EXPECT_FALSE(exists(dir / "outside/secret"));
}

}  // namespace
}  // namespace kalmira::testing
