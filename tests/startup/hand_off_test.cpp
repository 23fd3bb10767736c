// The direct hand-off decision in this process, with the clock moved by the test.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "config/settings.hpp"
#include "launch/launcher.hpp"
#include "platform/exe_path.hpp"
#include "startup/startup.hpp"
#include "support/test_support.hpp"

namespace kalmira {
namespace {

using namespace kalmira::testing;

constexpr Instant kInstalled{1'735'689'600, 0};

// Each test gets a throwaway HOME holding settings recorded at kInstalled for runtime 25, and a
// JRE-25 folder with the extraction marker and a bin/java linked to the argv probe, so any
// hand-off leaves its argument vector in record_.
class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(save_config(Config{"25+37", 25, kInstalled}).has_value());
    make_folders(runtime_ + "/bin");
    write_text(runtime_ + "/success-extracted-mark", "");
    // A java that records how it was started.
    ASSERT_EQ(::symlink(KALMIRA_ARGV_PROBE, (runtime_ + "/bin/java").c_str()), 0);
  }

  bool hand_off_at(Instant now) {
    // Standard output carries the failure line; keep it out of the test log.
    return try_direct_hand_off(now, own_executable_path());
  }

  TempDir home_;
  ScopedEnv env_{"HOME", home_.path()};
  // Members are built in declaration order, so home_ and env_ exist before runtime_ and record_
  // derive paths from home_, and HOME is already set when SetUp saves the settings.
  std::string runtime_ = settings_folder_below(home_.path()) + "/JRE-25";
  std::string record_ = home_ / "java-started";
  ScopedEnv record_env_{"KALMIRA_ARGV_RECORD", record_};
};

TEST_F(HandOff, FreshRecordWithMarkerStartsTheLauncherWithFourElements) {
  // Exactly kFreshnessLimitSeconds after the recorded time is the last fresh moment, so this is
  // still a hit.
  ASSERT_TRUE(hand_off_at({kInstalled.seconds + kFreshnessLimitSeconds, 0}));
  // The record is written by the started java, which may finish after the call returns, so the
  // test waits for it; the probe's rename means a file that exists is complete.
  ASSERT_TRUE(wait_for_file(record_));
  // Four elements: argv[0] is the java path itself, then the flag, -jar, and this test binary's
  // own path standing as the archive.
  const std::string expected =
      runtime_ + "/bin/java\n-Dlauncher.noJavaCheck=true\n-jar\n" + *own_executable_path() + "\n";
  EXPECT_EQ(read_text(record_), expected);
}

TEST_F(HandOff, EachMissGoesToTheWindowWithoutStartingAnything) {
  // One nanosecond past the limit is already stale, so nothing is started.
  EXPECT_FALSE(hand_off_at({kInstalled.seconds + kFreshnessLimitSeconds, 1})) << "one nanosecond stale";

  ::unlink((runtime_ + "/success-extracted-mark").c_str());
  EXPECT_FALSE(hand_off_at(kInstalled)) << "no marker";

  write_text(runtime_ + "/success-extracted-mark", "");
  // A settings file holding only a java version cannot be read as a full config, which counts as a
  // miss.
  write_text(settings_folder_below(home_.path()) + "/kalmira-config.json", "{\"java_version\":\"25+37\"}");
  EXPECT_FALSE(hand_off_at(kInstalled)) << "broken settings file";

  // No miss may have started java, so the probe never wrote its record.
  EXPECT_FALSE(exists(record_));
}

TEST_F(HandOff, MarkerMayBeAFolderOrALinkToOne) {
  ::unlink((runtime_ + "/success-extracted-mark").c_str());
  make_folders(home_ / "elsewhere");
  // The marker is now a link to an existing folder; it still counts, so its existence is judged
  // through the link.
  ASSERT_EQ(::symlink((home_ / "elsewhere").c_str(), (runtime_ + "/success-extracted-mark").c_str()), 0);
  EXPECT_TRUE(hand_off_at(kInstalled));
  EXPECT_TRUE(wait_for_file(record_));
}

TEST_F(HandOff, DanglingLinksAreMisses) {
  const std::string marker = runtime_ + "/success-extracted-mark";
  ::unlink(marker.c_str());
  ASSERT_EQ(::symlink((home_ / "gone").c_str(), marker.c_str()), 0);
  // A link whose target is missing does not count as a marker.
  EXPECT_FALSE(hand_off_at(kInstalled)) << "marker links to nothing";

  ::unlink(marker.c_str());
  write_text(marker, "");
  const std::string settings = settings_folder_below(home_.path()) + "/kalmira-config.json";
  ::unlink(settings.c_str());
  // The settings file is a dangling link, which counts as no settings at all.
  ASSERT_EQ(::symlink((home_ / "gone").c_str(), settings.c_str()), 0);
  EXPECT_FALSE(hand_off_at(kInstalled)) << "settings file links to nothing";
  EXPECT_FALSE(exists(record_));
}

// In the child of a death test: a start that waits is ended by the alarm, and one that reads
// without end by its address-space limit (where the sanitizers' own reservations allow one).
void bound_this_process() {
  ::alarm(10);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool kSanitized = true;
#elif defined(__has_feature)
  constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
  constexpr bool kSanitized = false;
#endif
  // Sanitized builds reserve large address ranges of their own, so the 1 GiB address-space cap is
  // set only without sanitizers; the alarm applies either way.
  if (!kSanitized) {
    const rlimit limit{1UL << 30, 1UL << 30};
    ::setrlimit(RLIMIT_AS, &limit);
  }
}

// A FIFO would block a reader and /dev/zero would read without end; each case runs in a death-test
// child bounded by bound_this_process, and exit code 0 requires hand_off_at to return false, since
// a SIGALRM or a failed allocation would not end the child with that code.
TEST_F(HandOff, ASettingsFileThatIsNoRegularFileIsNoRecordAtOnce) {
  const std::string settings = settings_folder_below(home_.path()) + "/kalmira-config.json";
  const struct {
    const char* what;
    std::function<int()> make;
  } cases[] = {
      {"a FIFO", [&] { return ::mkfifo(settings.c_str(), 0644); }},
      {"a link to /dev/zero", [&] { return ::symlink("/dev/zero", settings.c_str()); }},
  };
  for (const auto& c : cases) {
    ::unlink(settings.c_str());
    ASSERT_EQ(c.make(), 0) << c.what;
    EXPECT_EXIT(
        {
          bound_this_process();
          std::_Exit(hand_off_at(kInstalled) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
  }
  EXPECT_FALSE(exists(record_));
}

// Errors carry the system text and errno: ENOENT while bin/java is missing, EACCES once it exists
// without execute bits, and a failed own-path result is passed through unchanged.
TEST(StartLauncher, FailuresCarryTheSystemText) {
  TempDir runtime;
  const Result<std::string> self = own_executable_path();
  EXPECT_EQ(start_launcher(runtime.path(), self).error(), "No such file or directory (os error 2)");
  make_folders(runtime / "bin");
  write_text(runtime / "bin/java", "#!/bin/sh\n", 0644);
  EXPECT_EQ(start_launcher(runtime.path(), self).error(), "Permission denied (os error 13)");
  const Result<std::string> unknown = fail("cannot tell our own path");
  EXPECT_EQ(start_launcher(runtime.path(), unknown).error(), "cannot tell our own path");
}

}  // namespace
}  // namespace kalmira
