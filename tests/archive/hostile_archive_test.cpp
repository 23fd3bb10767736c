// Packages built to write outside the runtime folder. Whatever each one does to the runtime
// folder, everything around it must stay exactly as it was: contents, modes, times, and no new
// names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/extract.hpp"
#include "archive_test_support.hpp"
#include "support/test_support.hpp"

namespace kalmira::testing {
namespace {

// One row of the parameter table. With text_start left null the run may succeed or fail, and the
// checks on the outside folder and on the marker apply either way.
struct HostileCase {
  const char* fixture;
  const char* package_type = "tar.gz";
  const char* text_start = nullptr;  // when the extraction must fail with this text
  bool link_in_runtime = false;      // a link to the outside folder already stands in the runtime folder
};

// Google Test finds this overload by argument lookup and prints the fixture name for a failing
// parameter instead of the struct's raw bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.fixture; }

class HostileArchive : public ::testing::TestWithParam<HostileCase> {};

// Builds a folder outside the runtime folder with uncommon modes and an old time. It then compares
// a snapshot of everything around the runtime folder from before extraction with one taken after
// extraction, and again after marking.
TEST_P(HostileArchive, LeavesEverythingOutsideTheRuntimeFolderAlone) {
  const HostileCase& hostile = GetParam();
  TempDir dir;
  const std::string outside = dir / "outside";
  make_folders(outside + "/folder");
  ::chmod((outside + "/folder").c_str(), 0750);
  // The modes 0750, 0640 and 0600 are not the usual defaults, so a chmod or a fresh file reached
  // through a link shows up in the mode checks and in the snapshot.
  write_text(outside + "/secret", "secret\n", 0640);
  write_text(outside + "/folder/inner", "inner\n", 0600);
  // Access and modification times are both set to 1,000,000,000 seconds, far from the run's own
  // time, so any write or touch through a link changes what the snapshot records.
  const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ::utimensat(AT_FDCWD, (outside + "/secret").c_str(), old, 0);
  // The runtime folder lies two levels below the temporary folder, so the relative target
  // ../../outside written inside it reaches the outside folder.
  const std::string runtime = dir / "settings/JRE-25";
  make_folders(runtime);
  if (hostile.link_in_runtime) {
    // For the zip rows marked true, runtime/evil resolves to settings/JRE-25/../../outside, which
    // is dir/outside.
    ASSERT_EQ(::symlink("../../outside", (runtime + "/evil").c_str()), 0);
  }
  const std::string package = dir / "settings/package";
  make_fixture(hostile.fixture, package, outside);

  // Taken after the fixture is written, so the package file itself is part of the baseline and
  // extraction may not alter it either.
  const Snapshot before = snapshot(dir.path(), runtime);
  ProgressLog log;
  const auto result = extract_package(package, runtime, hostile.package_type, log.callback());
  // Runs once after extraction and once after marking, because mark_extracted must leave the
  // outside untouched too. The check for /outside at the filesystem root covers members with
  // absolute names.
  const auto check_outside = [&] {
    EXPECT_EQ(before, snapshot(dir.path(), runtime));
    EXPECT_EQ(read_text(outside + "/secret"), "secret\n");
    EXPECT_EQ(mode_of(outside + "/folder"), 0750u);
    EXPECT_FALSE(exists("/outside"));
  };
  check_outside();
  const std::string marker = runtime + "/success-extracted-mark";
  // starts_with lets the rest of the message vary, such as the temporary path that follows "when
  // creating dir ".
  if (hostile.text_start != nullptr) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(hostile.text_start)) << result.error();
  }
  if (!result) {
    // Only a finished extraction may ever leave a marker.
    struct stat info {};
    // lstat, not stat, so even a dangling link left at the marker's name fails this check.
    EXPECT_NE(::lstat(marker.c_str(), &info), 0) << "a failed extraction left something at the marker's name";
    return;
  }

  // Marking the folder complete writes nothing elsewhere either, and leaves a plain empty file of
  // its own: no link and no second name that the start-up check could be led through.
  const auto marked = mark_extracted(runtime);
  ASSERT_TRUE(marked) << marked.error();
  check_outside();
  struct stat info {};
  // lstat looks at the marker itself rather than at a link's target. A regular file of size zero
  // with a link count of one is a fresh file, not a second name of a runtime file.
  ASSERT_EQ(::lstat(marker.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_nlink, 1u);
}

// Rows without an error text may end either way. The zip rows whose last field is true start with
// the evil link already in place.
const HostileCase kCases[] = {
    {"hostile-dotdot"},
    {"hostile-absolute"},
    {"hostile-symlink-then-file"},
    {"hostile-up-link"},
    {"hostile-symlink-over-file"},
    {"hostile-hard-link-absolute", "tar.gz", "No such file or directory (os error 2) when hard linking /"},
    {"hostile-hard-link-dotdot", "tar.gz",
     "Permission denied (os error 13) when hard linking jre/../../outside/secret"},
    {"hostile-hard-link-through-symlink", "tar.gz", "Permission denied (os error 13) when hard linking jre/out/secret"},
    {"hostile-folder-on-symlink", "tar.gz", "File exists (os error 17) when creating dir "},
    {"hostile-symlink-chain"},
    {"hostile-symlink-loop"},
    {"hostile-pax-size-hides-header"},
    {"hostile-pax-sparse-name"},
    {"hostile-sparse-escape", "tar.gz", "more bytes listed in sparse file than u64 can hold"},
    {"tar-long-name-2mib", "tar.gz", "number of read bytes exceeds limit"},
    {"tar-sparse-out-of-order", "tar.gz", "out of order or overlapping sparse blocks"},
    {"tar-sparse-overlapping", "tar.gz", "out of order or overlapping sparse blocks"},
    {"tar-sparse-overflowing", "tar.gz", "more bytes listed in sparse file than u64 can hold"},
    {"zip-hostile-names", "zip"},
    {"zip-through-link", "zip", "Permission denied (os error 13)", true},
    {"zip-file-over-link", "zip", nullptr, true},
    {"hostile-marker-symlink"},
    {"hostile-marker-dangling-symlink"},
    {"hostile-marker-relative-symlink"},
    {"hostile-marker-hard-link"},
    {"hostile-marker-folder"},
    {"hostile-marker-through-links"},
    {"hostile-marker-planted-then-damaged", "tar.gz", "failed to unpack `jre/f`"},
    {"hostile-reentering-link"},
    {"zip-marker-entry", "zip"},
    {"zip-marker-planted-then-damaged", "zip", "Invalid checksum"},
};
// One test instance per row of kCases.
INSTANTIATE_TEST_SUITE_P(Table, HostileArchive, ::testing::ValuesIn(kCases), fixture_name<HostileCase>);

// What the hostile packages do inside the runtime folder, where that is part of the promise.
class HostileInside : public ::testing::Test {
 protected:
  // The runtime folder is not created here; extract_package makes it.
  void SetUp() override {
    make_folders(dir / "outside");
    write_text(dir / "outside/secret", "secret\n");
    make_folders(dir / "settings");
  }
  // Writes the fixture to the same package path on each call. One test can therefore unpack
  // several fixtures in turn into the same runtime folder, while log keeps collecting events
  // across them.
  Status unpack(const std::string& fixture, const char* type = "tar.gz") {
    make_fixture(fixture, package, dir / "outside");
    return extract_package(package, runtime, type, log.callback());
  }
  // Declared before package and runtime because members are initialized in declaration order, and
  // both of those initializers use dir.
  TempDir dir;
  std::string package = dir / "settings/package";
  std::string runtime = dir / "settings/JRE-25";
  ProgressLog log;
};

// The archive puts a file where a link stands. The text landing in runtime/f and the link being
// gone show that the file replaced the link instead of writing through it.
TEST_F(HostileInside, AFileReplacesALinkStandingAtItsPlace) {
  ASSERT_TRUE(unpack("hostile-symlink-over-file"));
  EXPECT_FALSE(is_symlink(runtime + "/f"));
  EXPECT_EQ(read_text(runtime + "/f"), "pwned");
}

// The link that leaves the runtime folder is created, but the member stored under it is dropped,
// so outside/new never appears.
TEST_F(HostileInside, MembersBehindLinksThatLeaveAreSkipped) {
  ASSERT_TRUE(unpack("hostile-symlink-then-file"));
  EXPECT_TRUE(is_symlink(runtime + "/evil"));
  EXPECT_FALSE(exists(dir / "outside/new"));
}

// The pax size swallows a block that reads like a header, and it stays data in innocent, whose
// size is a multiple of 512 above one block. No evil entry comes from it, and after is still read,
// so the stream stays in step.
TEST_F(HostileInside, AHiddenHeaderInsidePaxSizedDataIsOnlyData) {
  ASSERT_TRUE(unpack("hostile-pax-size-hides-header"));
  EXPECT_FALSE(exists(runtime + "/evil"));
  EXPECT_EQ(file_size(runtime + "/innocent") % 512, 0u);
  EXPECT_GT(file_size(runtime + "/innocent"), 512u);
  EXPECT_EQ(read_text(runtime + "/after"), "after\n");
}

// Links whose path leaves the runtime folder and re-enters it still resolve inside, so the members
// behind them are written.
TEST_F(HostileInside, MembersBehindLinksThatLeaveAndComeBackLandInside) {
  const auto result = unpack("hostile-reentering-link");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_text(runtime + "/bin/x"), "x\n");
  EXPECT_EQ(read_text(runtime + "/bin/y"), "y\n");
  EXPECT_EQ(read_text(runtime + "/bin/z"), "z\n");
}

// Three fixtures are unpacked into the same runtime folder in turn. None may create the marker,
// while their other members still land.
TEST_F(HostileInside, NothingTheArchiveHoldsLandsAtTheMarkersName) {
  ASSERT_TRUE(unpack("hostile-marker-through-links"));
  EXPECT_FALSE(exists(runtime + "/success-extracted-mark"));
  EXPECT_TRUE(is_symlink(runtime + "/here"));
  ASSERT_TRUE(unpack("hostile-marker-hard-link"));
  EXPECT_FALSE(exists(runtime + "/success-extracted-mark"));
  EXPECT_EQ(read_text(runtime + "/keep"), "keep\n");
  ASSERT_TRUE(unpack("zip-marker-entry", "zip"));
  EXPECT_FALSE(exists(runtime + "/success-extracted-mark"));
  EXPECT_EQ(read_text(runtime + "/bin/java"), "java\n");
  EXPECT_EQ(log.events.back(), std::make_pair(std::uint64_t{3}, std::uint64_t{3}));
}

TEST_F(HostileInside, MarkingReplacesWhateverStandsAtTheMarkersName) {
  // Left by an older program or a user: the marker is written afresh, never through what is there.
  make_folders(runtime + "/success-extracted-mark/inner");
  write_text(runtime + "/success-extracted-mark/inner/file", "x");
  ASSERT_TRUE(mark_extracted(runtime));
  EXPECT_EQ(file_size(runtime + "/success-extracted-mark"), 0u);
  // unlink fails on a folder, so its success here also shows that the folder at the marker's name
  // was replaced by a file.
  ASSERT_TRUE(::unlink((runtime + "/success-extracted-mark").c_str()) == 0);
  write_text(runtime + "/java", "java\n");
  // A second name for runtime/java: writing through it would empty java, which the check that
  // follows rules out.
  ASSERT_EQ(::link((runtime + "/java").c_str(), (runtime + "/success-extracted-mark").c_str()), 0);
  ASSERT_TRUE(mark_extracted(runtime));
  EXPECT_EQ(read_text(runtime + "/java"), "java\n");
  ASSERT_EQ(::unlink((runtime + "/success-extracted-mark").c_str()), 0);
  // A link pointing at outside/secret. Marking must replace the link itself, leaving the secret's
  // text unchanged.
  ASSERT_EQ(::symlink("../../outside/secret", (runtime + "/success-extracted-mark").c_str()), 0);
  ASSERT_TRUE(mark_extracted(runtime));
  EXPECT_FALSE(is_symlink(runtime + "/success-extracted-mark"));
  EXPECT_EQ(read_text(dir / "outside/secret"), "secret\n");
}

// The member jre/l1/x loses its first component and maps to runtime/l1/x, which is the place the
// error text names.
TEST_F(HostileInside, ALinkLoopFailsTheMemberWithTheSystemText) {
  // Following l1 -> l2 -> l1 never ends; the member cannot be created.
  const auto result = unpack("hostile-symlink-loop");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to unpack `jre/l1/x` into `" + runtime + "/l1/x`");
}

}  // namespace
}  // namespace kalmira::testing
