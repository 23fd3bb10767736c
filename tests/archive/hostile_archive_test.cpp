// Packages built to write outside the runtime folder. Whatever each one does to the runtime
// folder, everything around it must stay exactly as it was: contents, modes, times, and no new
// names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "archive/extract.hpp"
#include "archive_test_support.hpp"
#include "support/test_support.hpp"

namespace kalmira::testing {
namespace {

struct HostileCase {
  const char* fixture;
  const char* package_type = "tar.gz";
  const char* text_start = nullptr;  // when the extraction must fail with this text
  bool link_in_runtime = false;      // a link to the outside folder already stands in the runtime folder
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.fixture; }

class HostileArchive : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchive, LeavesEverythingOutsideTheRuntimeFolderAlone) {
  const HostileCase& hostile = GetParam();
  TempDir dir;
  const std::string outside = dir / "outside";
  make_folders(outside + "/folder");
  ::chmod((outside + "/folder").c_str(), 0750);
  write_text(outside + "/secret", "secret\n", 0640);
  write_text(outside + "/folder/inner", "inner\n", 0600);
  const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ::utimensat(AT_FDCWD, (outside + "/secret").c_str(), old, 0);
  const std::string runtime = dir / "settings/JRE-25";
  make_folders(runtime);
  if (hostile.link_in_runtime) {
    ASSERT_EQ(::symlink("../../outside", (runtime + "/evil").c_str()), 0);
  }
  const std::string package = dir / "settings/package";
  make_fixture(hostile.fixture, package, outside);

  const Snapshot before = snapshot(dir.path(), runtime);
  ProgressLog log;
  const auto result = extract_package(package, runtime, hostile.package_type, log.callback());
  const Snapshot after = snapshot(dir.path(), runtime);

  EXPECT_EQ(before, after);
  EXPECT_EQ(read_text(outside + "/secret"), "secret\n");
  EXPECT_EQ(mode_of(outside + "/folder"), 0750u);
  EXPECT_FALSE(exists("/outside"));
  if (hostile.text_start != nullptr) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(hostile.text_start)) << result.error();
  }
}

const HostileCase kCases[] = {
    {"hostile-dotdot"},
    {"hostile-absolute"},
    {"hostile-symlink-then-file"},
    {"hostile-up-link"},
    {"hostile-symlink-over-file"},
    {"hostile-hard-link-absolute", "tar.gz", "No such file or directory (os error 2) when hard linking /"},
    {"hostile-hard-link-dotdot", "tar.gz", "Permission denied (os error 13) when hard linking jre/../../outside/secret"},
    {"hostile-hard-link-through-symlink", "tar.gz", "Permission denied (os error 13) when hard linking jre/out/secret"},
    {"hostile-folder-on-symlink", "tar.gz", "File exists (os error 17) when creating dir "},
    {"hostile-symlink-chain"},
    {"hostile-symlink-loop"},
    {"hostile-pax-size-hides-header"},
    {"hostile-sparse-escape", "tar.gz", "more bytes listed in sparse file than u64 can hold"},
    {"tar-long-name-2mib", "tar.gz", "number of read bytes exceeds limit"},
    {"tar-sparse-out-of-order", "tar.gz", "out of order or overlapping sparse blocks"},
    {"tar-sparse-overlapping", "tar.gz", "out of order or overlapping sparse blocks"},
    {"tar-sparse-overflowing", "tar.gz", "more bytes listed in sparse file than u64 can hold"},
    {"zip-hostile-names", "zip"},
    {"zip-through-link", "zip", "Permission denied (os error 13)", true},
    {"zip-file-over-link", "zip", nullptr, true},
};
INSTANTIATE_TEST_SUITE_P(Table, HostileArchive, ::testing::ValuesIn(kCases), fixture_name<HostileCase>);

// What the hostile packages do inside the runtime folder, where that is part of the promise.
class HostileInside : public ::testing::Test {
 protected:
  void SetUp() override {
    make_folders(dir / "outside");
    write_text(dir / "outside/secret", "secret\n");
    make_folders(dir / "settings");
  }
  Status unpack(const std::string& fixture, const char* type = "tar.gz") {
    make_fixture(fixture, package, dir / "outside");
    return extract_package(package, runtime, type, log.callback());
  }
  TempDir dir;
  std::string package = dir / "settings/package";
  std::string runtime = dir / "settings/JRE-25";
  ProgressLog log;
};

TEST_F(HostileInside, AFileReplacesALinkStandingAtItsPlace) {
  ASSERT_TRUE(unpack("hostile-symlink-over-file"));
  EXPECT_FALSE(is_symlink(runtime + "/f"));
  EXPECT_EQ(read_text(runtime + "/f"), "pwned");
}

TEST_F(HostileInside, MembersBehindLinksThatLeaveAreSkipped) {
  ASSERT_TRUE(unpack("hostile-symlink-then-file"));
  EXPECT_TRUE(is_symlink(runtime + "/evil"));
  EXPECT_FALSE(exists(dir / "outside/new"));
}

TEST_F(HostileInside, AHiddenHeaderInsidePaxSizedDataIsOnlyData) {
  ASSERT_TRUE(unpack("hostile-pax-size-hides-header"));
  EXPECT_FALSE(exists(runtime + "/evil"));
  EXPECT_EQ(file_size(runtime + "/innocent") % 512, 0u);
  EXPECT_GT(file_size(runtime + "/innocent"), 512u);
  EXPECT_EQ(read_text(runtime + "/after"), "after\n");
}

TEST_F(HostileInside, ALinkLoopFailsTheMemberWithTheSystemText) {
  // Following l1 -> l2 -> l1 never ends; the member cannot be created.
  const auto result = unpack("hostile-symlink-loop");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to unpack `jre/l1/x` into `" + runtime + "/l1/x`");
}

}  // namespace
}  // namespace kalmira::testing
