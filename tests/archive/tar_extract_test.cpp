// The tar path doing its job: layout, modes, times, names, links, sparse files, progress events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "archive/extract.hpp"
#include "archive_test_support.hpp"
#include "support/test_support.hpp"

namespace kalmira::testing {
namespace {

// Each test unpacks into settings/JRE-25, which does not exist until extraction makes it. unpack
// writes the named fixture to the package path and takes the tar path through extract_package, and
// log keeps every progress event of every call.
class TarExtract : public ::testing::Test {
 protected:
  void SetUp() override { make_folders(dir / "settings"); }

  Status unpack(const std::string& fixture) {
    make_fixture(fixture, package);
    return extract_package(package, runtime, "tar.gz", log.callback());
  }

  std::string at(const std::string& relative) const { return runtime + "/" + relative; }

  // Declared first so it is constructed before the package and runtime initializers below use it.
  TempDir dir;
  std::string package = dir / "settings/package.tar.gz";
  std::string runtime = dir / "settings/JRE-25";
  ProgressLog log;
};

// The archive's top folder jre becomes the runtime folder itself, taking its mode, so no jre
// folder appears inside it.
TEST_F(TarExtract, UnpacksTheTopFolderAsTheRuntimeFolder) {
  ASSERT_TRUE(unpack("jre-basic"));
  EXPECT_TRUE(is_folder(runtime));
  EXPECT_EQ(mode_of(runtime), 0755u);
  EXPECT_TRUE(is_folder(at("bin")));
  EXPECT_EQ(read_text(at("bin/java")), "#!java launcher\n");
  EXPECT_EQ(mode_of(at("bin/java")), 0755u);
  EXPECT_EQ(mtime_of(at("bin/java")), 1'234'567'890);
  EXPECT_EQ(mode_of(at("lib/libjli.so")), 0644u);
  EXPECT_TRUE(is_symlink(at("lib/current")));
  EXPECT_EQ(link_target(at("lib/current")), "libjli.so");
  EXPECT_EQ(mtime_of(at("lib/current")), 1'111'111'111);  // the link's own time
  EXPECT_EQ(read_text(at("release")), "JAVA_VERSION=\"25\"\n");
  EXPECT_FALSE(exists(runtime + "/jre"));
}

// The test's own callback records whether the runtime folder existed at the first event. It must
// not have, so the first read is reported before anything is written.
TEST_F(TarExtract, ReportsEveryReadOfThePackageBeforeWritingAnything) {
  make_fixture("random-payload", package);
  bool runtime_existed_at_first_event = true;
  const ExtractProgress progress = [&](std::uint64_t processed, std::uint64_t total) {
    if (log.events.empty()) runtime_existed_at_first_event = exists(runtime);
    log.events.emplace_back(processed, total);
  };
  ASSERT_TRUE(extract_tar_gz(package, runtime, progress));
  EXPECT_FALSE(runtime_existed_at_first_event);

  const std::uint64_t total = file_size(package);
  // More than four full reads means at least five events. For a total of 140000 bytes that is
  // (140000 + 32767) / 32768 = 5 events, at 32768, 65536, 98304, 131072 and 140000.
  ASSERT_GT(total, 4u * 32768);
  // One event per 32 KiB read, the last one short; the archive is read to its end here, and its
  // end needs no further read.
  ASSERT_EQ(log.events.size(), (total + 32767) / 32768);
  for (std::size_t i = 0; i < log.events.size(); ++i) {
    EXPECT_EQ(log.events[i].first, std::min<std::uint64_t>((i + 1) * 32768, total));
    EXPECT_EQ(log.events[i].second, total);
  }
}

// A package under 32 KiB is read in one go, giving a single event that reports its whole size
// against its whole size.
TEST_F(TarExtract, ASmallPackageGivesOneEventWithItsWholeSize) {
  ASSERT_TRUE(unpack("jre-basic"));
  const std::uint64_t total = file_size(package);
  ASSERT_LT(total, 32768u);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0], std::make_pair(total, total));
}

// Every event but the last two follows a full 32 KiB read. The second to last is the short read
// that reaches the end, and the last is the read that returns nothing; both report total of total.
TEST_F(TarExtract, AReadAtTheEndOfTheFileThatGetsNothingIsReportedToo) {
  const auto result = unpack("truncated-package");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to unpack `jre/blob` into `" + at("blob") + "`");
  const std::uint64_t total = file_size(package);
  ASSERT_GE(log.events.size(), 3u);
  EXPECT_EQ(log.events[log.events.size() - 2], std::make_pair(total, total));
  EXPECT_EQ(log.events.back(), std::make_pair(total, total));  // the 0-byte read
  for (std::size_t i = 0; i + 2 < log.events.size(); ++i) EXPECT_EQ(log.events[i].first, (i + 1) * 32768);
}

// Reading ends at the archive's end blocks, well before the data after them, so the last event
// stays under half the package size and no event reports the total.
TEST_F(TarExtract, StopsAtTheEndBlockWithoutReadingTheRest) {
  ASSERT_TRUE(unpack("end-block-then-data"));
  EXPECT_EQ(read_text(at("a")), "a\n");
  const std::uint64_t total = file_size(package);
  ASSERT_FALSE(log.events.empty());
  EXPECT_LT(log.events.back().first, total / 2);  // no closing event either
  for (const auto& [processed, reported_total] : log.events) EXPECT_LE(processed, reported_total);
}

// A leading ./ or / only drops an empty or dot component, so jre stays as a folder inside the
// runtime folder.
TEST_F(TarExtract, PlacesNamesByTheirComponents) {
  ASSERT_TRUE(unpack("name-forms"));
  EXPECT_EQ(read_text(at("jre/bin/java")), "dot\n");    // ./jre/bin/java
  EXPECT_EQ(read_text(at("jre/bin/javac")), "root\n");  // /jre/bin/javac
  EXPECT_EQ(read_text(at("bin/java")), "doubled\n");    // jre//bin/./java
}

// Members whose names climb out are skipped without failing, so ok is written and nothing appears
// inside the settings folder or beside it.
TEST_F(TarExtract, SkipsNamesThatClimbOutOfTheRuntimeFolder) {
  ASSERT_TRUE(unpack("parent-reference"));
  EXPECT_EQ(read_text(at("ok")), "ok\n");
  EXPECT_FALSE(exists(dir / "x"));
  EXPECT_FALSE(exists(dir / "settings/x"));
}

// Extraction creates no missing parent folders. A file listed before its folder fails, and the
// message names the member and the place it would have gone.
TEST_F(TarExtract, AFileBeforeItsFolderFails) {
  const auto result = unpack("file-before-folder");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to unpack `jre/bin/java` into `" + at("bin/java") + "`");
}

// README has one component, which is dropped, leaving the runtime folder itself as its place; the
// message shows it with a trailing slash.
TEST_F(TarExtract, ATopLevelFileMapsOntoTheRuntimeFolderAndFails) {
  const auto result = unpack("top-level-file");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to unpack `README` into `" + runtime + "/`");
}

TEST_F(TarExtract, UnpackingTwiceReplacesFilesAndLinksAndKeepsFolders) {
  ASSERT_TRUE(unpack("jre-basic"));
  // Second names for the first pass's file and link keep their inodes from being reused.
  ASSERT_EQ(::link(at("bin/java").c_str(), at("first-java").c_str()), 0);
  // linkat with flags 0 does not follow the link, so first-current is a second name of the link
  // itself, not of libjli.so.
  ASSERT_EQ(::linkat(AT_FDCWD, at("lib/current").c_str(), AT_FDCWD, at("first-current").c_str(), 0), 0);
  struct stat first_file {
  }, first_folder{}, first_link{};
  ::lstat(at("first-java").c_str(), &first_file);
  ::lstat(at("bin").c_str(), &first_folder);
  ::lstat(at("first-current").c_str(), &first_link);
  write_text(at("stray"), "kept\n");
  // Same package, same runtime folder. Files and links must come back as new inodes, replaced
  // rather than rewritten, while folders keep theirs and a file the archive does not hold stays.
  ASSERT_TRUE(extract_tar_gz(package, runtime, log.callback()));
  struct stat second_file {
  }, second_folder{}, second_link{};
  ::lstat(at("bin/java").c_str(), &second_file);
  ::lstat(at("bin").c_str(), &second_folder);
  ::lstat(at("lib/current").c_str(), &second_link);
  EXPECT_NE(first_file.st_ino, second_file.st_ino);
  EXPECT_NE(first_link.st_ino, second_link.st_ino);
  EXPECT_EQ(first_folder.st_ino, second_folder.st_ino);
  EXPECT_EQ(read_text(at("bin/java")), "#!java launcher\n");
  EXPECT_EQ(read_text(at("stray")), "kept\n");
}

// A time of zero turns into one second, for the file and the link alike.
TEST_F(TarExtract, ATimeOfZeroBecomesOneSecondAfterTheEpoch) {
  ASSERT_TRUE(unpack("zero-mtime"));
  EXPECT_EQ(mtime_of(at("old")), 1);
  EXPECT_EQ(mtime_of(at("old-link")), 1);
}

TEST_F(TarExtract, PermissionBitsLoseSetIdAndStickyBits) {
  ASSERT_TRUE(unpack("setuid-mode"));
  EXPECT_EQ(mode_of(at("tool")), 0755u);
  // umask can only be read by setting it, so it is set to zero and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(at("sticky")), 0777u & ~mask);  // and pass through the file-creation mask
}

// The top folder's entry still gives the runtime folder its mode, 0750 here.
TEST_F(TarExtract, OldHeadersMarkFoldersByATrailingSlash) {
  ASSERT_TRUE(unpack("tar-old-style-folder"));
  EXPECT_EQ(mode_of(runtime), 0750u);
  EXPECT_EQ(mode_of(at("sub")), 0700u);
  EXPECT_EQ(read_text(at("sub/f")), "f\n");
}

// The 8 MiB file holds start at offset zero and middle at 3 MiB, with zeros everywhere else. Under
// 1 MiB allocated shows the gaps stayed holes rather than written zeros.
TEST_F(TarExtract, GnuSparseFilesKeepTheirHoles) {
  ASSERT_TRUE(unpack("gnu-tar-sparse"));
  const std::string holes = read_text(at("holes"));
  ASSERT_EQ(holes.size(), 8u * 1024 * 1024);
  EXPECT_EQ(holes.substr(0, 5), "start");
  EXPECT_EQ(holes.substr(3 * 1024 * 1024, 6), "middle");
  EXPECT_EQ(holes.find_first_not_of('\0', 3 * 1024 * 1024 + 6), std::string::npos);
  EXPECT_LT(allocated_bytes(at("holes")), 1024u * 1024);
}

// GNU tar's own unpacking of a package, for byte-exact comparison.
std::string unpacked_by_gnu_tar(const std::string& package, const std::string& into) {
  // GNU tar keeps the archive's top folder, so the tree to compare is the jre folder inside into.
  make_folders(into);
  const auto run = run_program({KALMIRA_TAR, "-xzf", package, "-C", into}, current_environment());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return into + "/jre";
}

// Same paths of the same kinds, and files of the same length and bytes. Owners, modes and times
// are covered elsewhere.
void expect_same_tree(const std::string& ours, const std::string& reference) {
  // Maps each path, with its root cut off, to folder, link or file. symlink_status keeps links
  // from being followed, so a link to a folder counts as a link.
  std::map<std::string, std::string> our_kinds, reference_kinds;
  for (auto [root, kinds] : {std::pair{&ours, &our_kinds}, std::pair{&reference, &reference_kinds}}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*root)) {
      const auto status = entry.symlink_status();
      (*kinds)[entry.path().string().substr(root->size())] = std::filesystem::is_directory(status) ? "folder"
                                                             : std::filesystem::is_symlink(status) ? "link"
                                                                                                   : "file";
    }
  }
  // ASSERT stops here when the trees differ, so the byte comparison below only runs over matching
  // paths.
  ASSERT_EQ(our_kinds, reference_kinds);
  for (const auto& [path, kind] : our_kinds) {
    if (kind != "file") continue;
    EXPECT_EQ(file_size(ours + path), file_size(reference + path)) << path;
    // EXPECT_TRUE on a plain comparison keeps a failure from printing whole files of several MiB.
    EXPECT_TRUE(read_text(ours + path) == read_text(reference + path)) << path << " differs";
  }
}

// Each fixture starts from an empty runtime folder and gets its own reference folder. The sizes
// checked are 10, 5 and 4 MiB, and 1 MiB plus one byte for the file under a 120-character folder
// name.
TEST_F(TarExtract, PaxSparseFilesMatchGnuTarAndKeepTheirHoles) {
  for (const char* fixture :
       {"gnu-tar-pax-sparse-0-0", "gnu-tar-pax-sparse-0-1", "gnu-tar-pax-sparse-1-0", "bsdtar-sparse"}) {
    SCOPED_TRACE(fixture);
    std::filesystem::remove_all(runtime);
    const auto result = unpack(fixture);
    ASSERT_TRUE(result) << result.error();
    const std::string reference = unpacked_by_gnu_tar(package, dir / "reference" + "/" + fixture);
    expect_same_tree(runtime, reference);
    EXPECT_EQ(file_size(at("holes")), 10u * 1024 * 1024);
    EXPECT_EQ(read_text(at("holes")).substr(10 * 1024 * 1024 - 4), "end!");
    EXPECT_EQ(file_size(at("tail")), 5u * 1024 * 1024);
    EXPECT_EQ(file_size(at("all-hole")), 4u * 1024 * 1024);
    EXPECT_EQ(file_size(at("lib/" + std::string(120, 'x') + "/sparse")), 1024u * 1024 + 1);
    EXPECT_LT(allocated_bytes(at("holes")), 1024u * 1024);
    EXPECT_LT(allocated_bytes(at("tail")), 1024u * 1024);
    EXPECT_LT(allocated_bytes(at("all-hole")), 1024u * 1024);
  }
}

TEST_F(TarExtract, GnuIncrementalFolderEntriesBecomeFolders) {
  // Type 'D' in an old GNU header, named with a final "/": a folder, its listing not written.
  ASSERT_TRUE(unpack("gnu-tar-incremental"));
  expect_same_tree(runtime, unpacked_by_gnu_tar(package, dir / "reference"));
  EXPECT_TRUE(is_folder(at("lib/empty")));
  EXPECT_EQ(mode_of(at("lib")), 0750u);
  EXPECT_EQ(read_text(at("bin/java")), "#!java\n");
}

// Runs of 512 A at offset 1000 and 100 B at 5000 sit in a 9000-byte file. The 1000 bytes before
// them and the 3900 after the last run (9000 - 5100) must read as zeros.
TEST_F(TarExtract, SparseRunsLandAtTheirOffsets) {
  ASSERT_TRUE(unpack("tar-sparse-crafted"));
  const std::string data = read_text(at("s"));
  ASSERT_EQ(data.size(), 9000u);
  EXPECT_EQ(data.substr(1000, 512), std::string(512, 'A'));
  EXPECT_EQ(data.substr(5000, 100), std::string(100, 'B'));
  EXPECT_EQ(data.substr(0, 1000), std::string(1000, '\0'));
  EXPECT_EQ(data.substr(5100), std::string(3900, '\0'));
}

// Seven 512-byte runs of A to G start at each multiple of 4096. The gaps of 3584 bytes (4096 -
// 512) read as zeros, and the last run ends the file at 6 * 4096 + 512 = 25088 bytes.
TEST_F(TarExtract, SparseMapsContinueInExtensionBlocks) {
  ASSERT_TRUE(unpack("tar-sparse-extended"));
  const std::string data = read_text(at("s"));
  ASSERT_EQ(data.size(), 6u * 4096 + 512);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(data.substr(i * 4096, 512), std::string(512, static_cast<char>('A' + i)));
    if (i < 6) {
      EXPECT_EQ(data.substr(i * 4096 + 512, 3584), std::string(3584, '\0'));
    }
  }
}

// The path is 263 characters, 60 + 60 + 60 + 80 plus three slashes, more than a ustar name and
// prefix together hold. Its time and the link's 153-character target come from the same records.
TEST_F(TarExtract, PaxRecordsFromGnuTarGiveLongNamesAndLinks) {
  ASSERT_TRUE(unpack("gnu-tar-pax"));
  const std::string deep =
      std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(60, 'f') + "/" + std::string(80, 'g');
  EXPECT_EQ(read_text(at(deep)), "deep\n");
  EXPECT_EQ(mtime_of(at(deep)), 1'600'000'000);
  EXPECT_EQ(link_target(at("long-link")), "../" + std::string(150, 'x'));
}

// A 251-character name and a link to it, both too long for the plain header fields.
TEST_F(TarExtract, GnuLongNamesAndLongLinkNames) {
  ASSERT_TRUE(unpack("python-gnu-long-names"));
  const std::string name = std::string(120, 'n') + "/" + std::string(130, 'm');
  EXPECT_EQ(read_text(at(name)), "long\n");
  EXPECT_EQ(link_target(at("link")), name);
}

// The local pax path replaces the header name short, which is never created; the global header
// adds no member.
TEST_F(TarExtract, PaxLocalHeadersNameTheNextMemberAndGlobalOnesAreSkipped) {
  ASSERT_TRUE(unpack("pax-global-and-local"));
  EXPECT_EQ(read_text(at("from-pax")), "pax named\n");
  EXPECT_FALSE(exists(at("short")));
  EXPECT_EQ(link_target(at("plink")), "from-pax");
}

TEST_F(TarExtract, APaxSizeOverridesTheHeaderSize) {
  ASSERT_TRUE(unpack("pax-size"));
  EXPECT_EQ(read_text(at("p")), "sized by pax\n");
}

TEST_F(TarExtract, Base256SizesAreRead) {
  ASSERT_TRUE(unpack("tar-base256-size"));
  EXPECT_EQ(read_text(at("a")), "hello");
}

// The runtime folder is removed between the two fixtures, so each starts fresh. Equal inode
// numbers show b is a second name of a, not a copy.
TEST_F(TarExtract, HardLinksInsideTheArchiveShareTheFile) {
  for (const char* fixture : {"hard-link-inside", "bsdtar-package"}) {
    ASSERT_TRUE(unpack(fixture)) << fixture;
    struct stat a {
    }, b{};
    ASSERT_EQ(::lstat(at("a").c_str(), &a), 0);
    ASSERT_EQ(::lstat(at("b").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << fixture;
    EXPECT_EQ(read_text(at("b")), "shared\n");
    std::filesystem::remove_all(runtime);
  }
}

// What a clean unpacking leaves, named relative to the runtime folder.
Snapshot relative_snapshot(const std::string& runtime) {
  // Cuts the runtime prefix off each path, so /t/JRE-25/bin/java becomes /bin/java, and trees
  // under different roots can be compared.
  Snapshot relative;
  for (auto& [path, description] : snapshot(runtime)) relative[path.substr(runtime.size())] = description;
  return relative;
}

TEST_F(TarExtract, UnpackingAgainAfterAnyEarlierPassGivesTheCleanTree) {
  // Hard links whose names an earlier pass already took are linked anew, as files are replaced.
  make_fixture("gnu-tar-hard-links", package);
  // Reference tree: the full package unpacked into a folder of its own.
  const std::string clean = dir / "settings/clean";
  ASSERT_TRUE(extract_tar_gz(package, clean, log.callback()));
  const std::string cut = dir / "settings/cut.tar.gz";
  std::filesystem::copy_file(package, cut);
  // Cutting the package to three quarters makes the first pass fail partway, leaving a partial
  // tree with some hard links already in place.
  std::filesystem::resize_file(cut, file_size(package) * 3 / 4);

  for (const std::string& first_pass : {package, cut}) {
    std::filesystem::remove_all(runtime);
    const auto first = extract_tar_gz(first_pass, runtime, log.callback());
    // The first pass must succeed exactly when it used the full package.
    ASSERT_EQ(first.has_value(), first_pass == package) << first_pass;
    const auto again = extract_tar_gz(package, runtime, log.callback());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(relative_snapshot(runtime), relative_snapshot(clean)) << first_pass;
  }
}

TEST_F(TarExtract, GzipHeadersWithEveryOptionalFieldAreAccepted) {
  ASSERT_TRUE(unpack("gzip-all-fields"));
  EXPECT_EQ(read_text(at("a")), "a\n");
  ASSERT_TRUE(unpack("gzip-name-longest"));  // 65534 name bytes and the zero byte
}

// The tar end blocks come before the gzip trailer, so the bad trailer is never checked.
TEST_F(TarExtract, TheTrailerIsNotCheckedWhenTheArchiveEndsFirst) {
  ASSERT_TRUE(unpack("gzip-bad-trailer-after-end"));
  EXPECT_EQ(read_text(at("a")), "a\n");
}

// A second gzip member after the first is ignored, so second is never unpacked.
TEST_F(TarExtract, OnlyTheFirstGzipMemberIsRead) {
  ASSERT_TRUE(unpack("gzip-two-members"));
  EXPECT_EQ(read_text(at("first")), "1\n");
  EXPECT_FALSE(exists(at("second")));
}

// The type must equal tar.gz exactly. Other case, other names, empty text and added spaces all go
// to the zip path, which rejects this tar.gz, and no progress event is logged for any of them.
TEST_F(TarExtract, OnlyTheExactTypeTarGzTakesTheTarPath) {
  make_fixture("jre-basic", package);
  for (const char* type : {"TAR.GZ", "tgz", "zip", "", " tar.gz", "tar.gz "}) {
    const auto result = extract_package(package, runtime, type, log.callback());
    ASSERT_FALSE(result) << type;
    EXPECT_TRUE(result.error().starts_with("invalid Zip archive: ")) << result.error();
  }
  EXPECT_TRUE(log.events.empty());
  EXPECT_TRUE(extract_package(package, runtime, "tar.gz", log.callback()));
}

// A package that cannot be opened gives the system's message and no progress event.
TEST_F(TarExtract, AMissingPackageGivesTheSystemText) {
  const auto result = extract_tar_gz(dir / "missing.tar.gz", runtime, log.callback());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(log.events.empty());
}

// A folder as package: opening it works but reading it fails, so the message comes from the read,
// again with no event.
TEST_F(TarExtract, AReadFailureOfThePackageGivesTheSystemText) {
  const auto result = extract_tar_gz(dir.path(), runtime, log.callback());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(log.events.empty());  // a failed read reports nothing
}

// The marker is an empty file. Marking again empties a left-over one, and a missing folder gives
// the system's message.
TEST(MarkExtracted, CreatesOrReplacesTheMarker) {
  TempDir dir;
  ASSERT_TRUE(mark_extracted(dir.path()));
  EXPECT_TRUE(exists(dir / "success-extracted-mark"));
  EXPECT_EQ(file_size(dir / "success-extracted-mark"), 0u);
  write_text(dir / "success-extracted-mark", "left over");
  ASSERT_TRUE(mark_extracted(dir.path()));
  EXPECT_EQ(file_size(dir / "success-extracted-mark"), 0u);
  const auto missing = mark_extracted(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kalmira::testing
