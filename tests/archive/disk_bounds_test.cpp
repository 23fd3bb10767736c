// What may reach the disk: ZIP entries at names that something already holds, entries that decode
// to more than they record or ask for too much memory, and tar headers whose size fields say more
// than the member carries. Extractions that could hang, exhaust the descriptor table or need an
// ordinary user run in a child process, which also gives their peak memory.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "archive/extract.hpp"
#include "archive_test_support.hpp"
#include "support/test_support.hpp"

namespace kalmira::testing {
namespace {

struct ChildOutcome {
  bool finished = false;  // ended by itself, not by the alarm or a crash
  bool succeeded = false;
  std::string text;
  // Filled from ru_maxrss, which Linux reports in KiB.
  std::uint64_t peak_kib = 0;  // the child's peak resident memory
};

// Runs `work` in a child process, as `user` when given, killed after `seconds`.
ChildOutcome run_in_child(const std::function<Status()>& work, std::optional<uid_t> user, unsigned seconds,
                          std::optional<rlim_t> descriptors = std::nullopt) {
  // The child reports through the pipe: '1' on success, or '0' followed by the error text.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  // The alarm's default action ends a hung child, and the parent then sees it as not finished.
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(seconds);
    if (descriptors) {
      // Soft and hard limits are both lowered, so the work cannot raise its descriptor limit
      // again.
      const rlimit limit{*descriptors, *descriptors};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (user) {
      // Groups, then group id, then user id: after the user id drops, the group changes would no
      // longer be allowed. A failed drop exits with 3, which counts as not finished.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
          ::setresuid(*user, *user, *user) != 0) {
        ::_exit(3);
      }
    }
    // The child leaves through _exit, so static destructors and atexit handlers copied by fork do
    // not run a second time.
    const Status result = work();
    const std::string message = (result ? "1" : "0") + (result ? std::string() : result.error());
    [[maybe_unused]] const auto written = ::write(fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string message;
  char buffer[4096];
  // The parent closed its write end, so read returns 0 once the child exits or closes its copy.
  for (ssize_t count; (count = ::read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, count);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  ChildOutcome outcome;
  // An alarm kill, a crash or a failed drop leaves a non-zero status or an empty message, and so
  // finished false.
  outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !message.empty();
  outcome.succeeded = outcome.finished && message[0] == '1';
  if (outcome.finished) outcome.text = message.substr(1);
  outcome.peak_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
  return outcome;
}

// An ordinary user to drop to when the tests run as root, where permission bits are not checked.
std::optional<uid_t> ordinary_user() {
  // Only root needs to drop; other users are already held to permission bits.
  if (::geteuid() != 0) return std::nullopt;
  const passwd* nobody = ::getpwnam("nobody");
  // Falls back to a fixed uid when no such account exists.
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

std::uint64_t bytes_below(const std::string& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // is_regular_file follows links, so the link check stops a link to a file elsewhere from being
    // counted.
    if (it->is_regular_file(error) && !it->is_symlink(error)) total += file_size(it->path().string());
  }
  return total;
}

class DiskBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    make_folders(dir / "settings");
    make_folders(dir / "outside");
    // Pre-placed links point at this file, and each test checks it is still intact.
    write_text(dir / "outside/secret", "secret\n", 0644);
  }
  std::string at(const std::string& relative) const { return runtime + "/" + relative; }

  TempDir dir;
  std::string package = dir / "settings/package";
  // SetUp does not create this folder; the encrypted-directory test expects it to stay absent.
  std::string runtime = dir / "settings/JRE-25";
};

// ---------------------------------------------------------------------------------------------
// ZIP entries whose names something already holds

enum class Standing { hard_link_outside, read_only_twice, fifo, symlink_outside, folder };

struct ExistingCase {
  const char* name;
  Standing standing;
  const char* text;  // nullptr: success
};

void PrintTo(const ExistingCase& c, std::ostream* out) { *out << c.name; }

class ZipExistingNames : public DiskBounds, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ZipExistingNames, AreReplacedByANewFileNeverWrittenThrough) {
  const ExistingCase& param = GetParam();
  make_fixture("zip-read-only-entry", package);
  make_folders(at("lib"));
  const std::string place = at("lib/data");
  std::optional<uid_t> user;
  switch (param.standing) {
    case Standing::hard_link_outside:
      // A hard link shares the outside file's inode, so writing through it would change the
      // secret.
      ASSERT_EQ(::link((dir / "outside/secret").c_str(), place.c_str()), 0);
      break;
    case Standing::read_only_twice:
      user = ordinary_user();
      if (user) {
        // As root, the temporary folder gets 0711 so the ordinary user can pass through it. The
        // folders the extraction writes into are handed to that user.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(::chown((dir / "settings").c_str(), *user, *user), 0);
        ASSERT_EQ(::chown(runtime.c_str(), *user, *user), 0);
        ASSERT_EQ(::chown(at("lib").c_str(), *user, *user), 0);
      }
      break;
    case Standing::fifo:
      ASSERT_EQ(::mkfifo(place.c_str(), 0644), 0);
      break;
    case Standing::symlink_outside:
      // From lib, three levels up is dir, so the link resolves to outside/secret.
      ASSERT_EQ(::symlink("../../../outside/secret", place.c_str()), 0);
      break;
    case Standing::folder:
      make_folders(place + "/inner");
      write_text(place + "/inner/kept", "kept\n");
      break;
  }
  // A second run meets the file the first left behind; only this case runs twice.
  const bool twice = param.standing == Standing::read_only_twice;
  const auto outcome = run_in_child(
      [&]() -> Status {
        auto first = extract_package(package, runtime, "zip", {});
        if (!first || !twice) return first;
        return extract_package(package, runtime, "zip", {});
      },
      user, 20);
  // The child's 20-second alarm guards the fifo case, because opening a fifo for writing blocks
  // while no reader holds it.
  ASSERT_TRUE(outcome.finished) << "the extraction did not end";
  if (param.text != nullptr) {
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.text, param.text);
  } else {
    EXPECT_TRUE(outcome.succeeded) << outcome.text;
  }
  EXPECT_EQ(read_text(dir / "outside/secret"), "secret\n");
  struct stat info {};
  ASSERT_EQ(::lstat(place.c_str(), &info), 0);
  if (param.standing == Standing::folder) {
    EXPECT_EQ(read_text(place + "/inner/kept"), "kept\n");
    return;
  }
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // A link count of 1 shows a fresh inode took the name, so the hard-linked one was not written
  // over.
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(read_text(place), "new content\n");
  // The other entry came out too, so replacing the name did not end the extraction early.
  EXPECT_EQ(read_text(at("lib/other")), "other\n");
}

const ExistingCase kExistingCases[] = {
    {"hard_link_to_a_file_outside", Standing::hard_link_outside, nullptr},
    {"read_only_file_unpacked_twice_by_an_ordinary_user", Standing::read_only_twice, nullptr},
    {"fifo", Standing::fifo, nullptr},
    {"symbolic_link_to_a_file_outside", Standing::symlink_outside, nullptr},
    {"folder_is_never_replaced", Standing::folder, "Is a directory (os error 21)"},
};
INSTANTIATE_TEST_SUITE_P(Table, ZipExistingNames, ::testing::ValuesIn(kExistingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// ZIP entries bounded in the bytes they write and the memory they take

struct BoundCase {
  const char* fixture;
  const char* text;         // nullptr: success
  std::uint64_t max_bytes;  // written below the runtime folder, all entries together
  std::uint64_t max_mib;    // the extraction's peak resident memory above a child that does nothing
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.fixture; }

class ZipBounds : public DiskBounds, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ZipBounds, NoEntryWritesMoreThanItRecordsOrTakesMoreMemoryThanTheLimit) {
  const BoundCase& param = GetParam();
  make_fixture(param.fixture, package);
  const auto outcome = run_in_child([&] { return extract_package(package, runtime, "zip", {}); }, std::nullopt, 60);
  ASSERT_TRUE(outcome.finished) << "the extraction did not end";
  // Measured once per process, from a forked child that does nothing, so the bound counts only
  // what extraction adds.
  static const std::uint64_t baseline_kib = run_in_child([] { return Status{}; }, std::nullopt, 60).peak_kib;
  const std::uint64_t written = bytes_below(runtime);
  RecordProperty("bytes_written", std::to_string(written));
  // Signed, because the extraction child can peak below the idle one.
  const std::int64_t above_kib = static_cast<std::int64_t>(outcome.peak_kib) - static_cast<std::int64_t>(baseline_kib);
  RecordProperty("peak_kib_above_baseline", std::to_string(above_kib));
  std::cout << param.fixture << ": " << written << " bytes written, peak " << above_kib / 1024
            << " MiB above an idle child\n";
  if (param.text != nullptr) {
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.text, param.text);
  } else {
    EXPECT_TRUE(outcome.succeeded) << outcome.text;
  }
  EXPECT_LE(written, param.max_bytes);
  // A max_mib of 160 allows peak_kib up to baseline_kib + 163840.
  EXPECT_LE(outcome.peak_kib, baseline_kib + param.max_mib * 1024);
}

constexpr const char* kWrongSize = "invalid Zip archive: entry data does not match its recorded size";
constexpr const char* kOverlap = "invalid Zip archive: entries overlap in the file";

// Bombs must fail after writing at most 100 bytes, and overlapping entries must write nothing.
// Claims of 64 MiB succeed within 9500 bytes; claims of 4 GiB are refused before any write.
const BoundCase kBoundCases[] = {
    {"zip-bomb-deflate64", kWrongSize, 100, 160},
    {"zip-bomb-deflate", kWrongSize, 100, 160},
    {"zip-bomb-xz", kWrongSize, 100, 160},
    {"zip-bomb-stored", kWrongSize, 100, 160},
    {"zip-overlap", kOverlap, 0, 160},
    {"zip-overlap-header", kOverlap, 0, 160},
    {"zip-lzma-claims-64mib", nullptr, 9500, 160},
    {"zip-xz-claims-64mib", nullptr, 9500, 160},
    {"zip-lzma-claims-4gib", "unsupported Zip archive: LZMA data needs more than 128 MiB of memory", 0, 160},
    {"zip-xz-claims-4gib", "unsupported Zip archive: XZ data needs more than 128 MiB of memory", 0, 160},
};
INSTANTIATE_TEST_SUITE_P(Table, ZipBounds, ::testing::ValuesIn(kBoundCases), fixture_name<BoundCase>);

TEST_F(DiskBounds, AZipNameDeeperThanTheLimitFailsWithoutExhaustingDescriptors) {
  make_fixture("zip-deep-name", package);
  const auto outcome =
      run_in_child([&] { return extract_package(package, runtime, "zip", {}); }, std::nullopt, 60, rlim_t{512});
  ASSERT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.text, "unsupported Zip archive: entry name is more than 128 folders deep");
}

TEST_F(DiskBounds, AnEncryptedCentralDirectoryIsNamedAsSuch) {
  make_fixture("zip-encrypted-directory", package);
  const auto result = extract_package(package, runtime, "zip", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unsupported Zip archive: the central directory is encrypted");
  // A refused archive leaves no runtime folder behind.
  EXPECT_FALSE(exists(runtime));
}

// ---------------------------------------------------------------------------------------------
// Tar headers

enum class Link { none, hard, symbolic };

struct TarHeaderCase {
  const char* fixture;
  Link link;
};

void PrintTo(const TarHeaderCase& c, std::ostream* out) { *out << c.fixture; }

class TarHeaders : public DiskBounds, public ::testing::WithParamInterface<TarHeaderCase> {};

// Each archive holds jre/a, maybe a link jre/b, then jre/c; all of them must come out whole.
TEST_P(TarHeaders, UnpackWholeAsOtherReadersDo) {
  const TarHeaderCase& param = GetParam();
  make_fixture(param.fixture, package);
  const auto result = extract_package(package, runtime, "tar.gz", {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_text(at("a")), "a\n");
  EXPECT_EQ(read_text(at("c")), "c\n");
  struct stat a {
  }, b{};
  switch (param.link) {
    case Link::none:
      EXPECT_FALSE(exists(at("b")));
      break;
    case Link::hard:
      ASSERT_EQ(::lstat(at("a").c_str(), &a), 0);
      ASSERT_EQ(::lstat(at("b").c_str(), &b), 0);
      // The same inode shows b is a hard link to a, not a copy.
      EXPECT_EQ(a.st_ino, b.st_ino);
      break;
    case Link::symbolic:
      EXPECT_TRUE(is_symlink(at("b")));
      // The target is kept as recorded, relative to the link's own folder.
      EXPECT_EQ(link_target(at("b")), "a");
      break;
  }
}

const TarHeaderCase kTarHeaderCases[] = {
    {"tar-gnu-volume-label", Link::none},    {"tar-hard-link-sized-ustar", Link::hard},
    {"tar-hard-link-sized-gnu", Link::hard}, {"tar-hard-link-sized-old", Link::hard},
    {"tar-symlink-sized", Link::symbolic},   {"tar-pax-hard-link-with-data", Link::hard},
};
INSTANTIATE_TEST_SUITE_P(Table, TarHeaders, ::testing::ValuesIn(kTarHeaderCases), fixture_name<TarHeaderCase>);

// ---------------------------------------------------------------------------------------------
// Modes through the file-creation mask

class CreationMask : public DiskBounds {
 protected:
  void SetUp() override {
    DiskBounds::SetUp();
    // Mask 027 clears group write and every bit for others. The previous mask is restored in
    // TearDown so later tests see no change.
    previous_ = ::umask(027);
  }
  void TearDown() override { ::umask(previous_); }
  mode_t previous_ = 0;
};

TEST_F(CreationMask, LimitsTheRecordedModesOnBothPaths) {
  make_fixture("tar-wide-open", package);
  auto result = extract_package(package, runtime, "tar.gz", {});
  ASSERT_TRUE(result) << result.error();
  // Under mask 027, a mode with every permission bit set comes out 0750.
  EXPECT_EQ(mode_of(runtime), 0750u);
  EXPECT_EQ(mode_of(at("bin")), 0750u);
  EXPECT_EQ(mode_of(at("bin/java")), 0750u);

  // The tar result is removed so the zip extraction starts without a runtime folder.
  std::filesystem::remove_all(runtime);
  make_fixture("zip-wide-open", package);
  result = extract_package(package, runtime, "zip", {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mode_of(at("bin/java")), 0750u);
  // For example, 0666 masked by 027 gives 0640.
  EXPECT_EQ(mode_of(at("lib/data")), 0640u);
}

}  // namespace
}  // namespace kalmira::testing
