// The ZIP path: counting, name placement, data only, and its texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive/extract.hpp"
#include "archive_test_support.hpp"
#include "support/test_support.hpp"

namespace kalmira::testing {
namespace {

std::uint32_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

class ZipExtract : public ::testing::Test {
 protected:
  void SetUp() override { make_folders(dir / "settings"); }

  Status unpack(const std::string& fixture) {
    make_fixture(fixture, package, dir / "outside");
    return extract_package(package, runtime, "zip", log.callback());
  }
  std::string at(const std::string& relative) const { return runtime + "/" + relative; }
  static std::vector<std::pair<std::uint64_t, std::uint64_t>> counted(std::uint64_t done, std::uint64_t total) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
    for (std::uint64_t i = 1; i <= done; ++i) events.emplace_back(i, total);
    return events;
  }

  TempDir dir;
  std::string package = dir / "settings/package.zip";
  std::string runtime = dir / "settings/JRE-25";
  ProgressLog log;
};

TEST_F(ZipExtract, PlacesNamesByTheZipRuleAndCountsEntries) {
  ASSERT_TRUE(unpack("zip-names"));
  EXPECT_EQ(log.events, counted(6, 6));
  EXPECT_TRUE(is_folder(at("jdk")));
  EXPECT_TRUE(std::filesystem::is_empty(at("jdk")));
  EXPECT_EQ(read_text(at("bin/java")), "java\n");
  EXPECT_EQ(mode_of(at("bin/java")), new_file_mode());  // the archive's 0755 is not applied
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
  EXPECT_FALSE(exists(runtime));
}

TEST_F(ZipExtract, AnEncryptedEntryStopsTheExtractionAfterTheEntriesBeforeIt) {
  const auto result = unpack("zip-encrypted-third");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unsupported Zip archive: Password required to decrypt file");
  EXPECT_EQ(log.events, counted(2, 5));
  EXPECT_EQ(read_text(at("f0")), "content 0\n");
  EXPECT_EQ(read_text(at("f1")), "content 1\n");
  EXPECT_FALSE(exists(at("f2")));
  EXPECT_FALSE(exists(at("f3")));
}

TEST_F(ZipExtract, DecodesEveryMethodTheReaderKnows) {
  ASSERT_TRUE(unpack("zip-methods"));
  const std::string expected = read_text(at("stored"));
  ASSERT_EQ(expected.size(), 9000u);
  for (const char* name : {"deflate", "bzip2", "lzma", "zstd", "xz"}) EXPECT_EQ(read_text(at(name)), expected) << name;
  for (const char* fixture : {"zip-7z-ppmd", "zip-7z-bzip2"}) {
    ASSERT_TRUE(unpack(fixture)) << fixture;
    EXPECT_EQ(read_text(at("file")).size(), 19u * 500) << fixture;
  }
}

TEST_F(ZipExtract, MethodsItDoesNotKnowAreUnsupported) {
  for (const char* fixture : {"zip-7z-deflate64", "zip-unknown-method"}) {
    const auto result = unpack(fixture);
    ASSERT_FALSE(result) << fixture;
    EXPECT_EQ(result.error(), "unsupported Zip archive: Compression method not supported");
  }
}

TEST_F(ZipExtract, AWrongLocalHeaderSignatureIsInvalid) {
  const auto result = unpack("zip-bad-local-header");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid Zip archive: Invalid local file header");
  EXPECT_EQ(log.events, counted(1, 2));
  EXPECT_EQ(read_text(at("a")), "a");
}

TEST_F(ZipExtract, ACrcMismatchIsAnInvalidChecksum) {
  const auto result = unpack("zip-bad-crc");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid checksum");
  EXPECT_EQ(log.events, counted(1, 2));
}

TEST_F(ZipExtract, DamagedDeflateDataGivesTheDecompressorsText) {
  const auto result = unpack("zip-corrupt-deflate");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "corrupt deflate stream");
}

TEST_F(ZipExtract, ALinkEntryBecomesAFileHoldingItsTarget) {
  ASSERT_TRUE(unpack("zip-symlink-entry"));
  EXPECT_FALSE(is_symlink(at("link")));
  EXPECT_EQ(read_text(at("link")), "target/of/link");
}

TEST_F(ZipExtract, ReadsZip64EndRecords) {
  ASSERT_TRUE(unpack("zip64"));
  EXPECT_EQ(log.events, counted(2, 2));
  EXPECT_EQ(read_text(at("b")), "b64");
}

TEST_F(ZipExtract, AnOffsetThatWouldOverflowWithLeadingDataIsInvalid) {
  const auto result = unpack("zip64-offset-overflow");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid Zip archive: local file header lies outside the file");
  EXPECT_TRUE(log.events.empty());
}

TEST_F(ZipExtract, AGzipPackageIsNotAZipArchive) {
  const auto result = unpack("tar-as-zip");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("invalid Zip archive: ")) << result.error();
  EXPECT_TRUE(log.events.empty());
}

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
  ASSERT_EQ(::symlink("../../outside/secret", (runtime + "/evil").c_str()), 0);
  const auto result = unpack("zip-file-over-link");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_text(dir / "outside/secret"), "secret\n");
  EXPECT_FALSE(is_symlink(at("evil")));
  EXPECT_EQ(read_text(at("evil")), "replaces the link");
}

TEST_F(ZipExtract, NamesThatClimbOrStartAtTheRootLandInside) {
  ASSERT_TRUE(unpack("zip-hostile-names"));
  EXPECT_EQ(read_text(at("secret")), "pwned");
  EXPECT_EQ(read_text(at("outside/new")), "pwned");
  EXPECT_FALSE(exists(dir / "outside/secret"));
}

}  // namespace
}  // namespace kalmira::testing
