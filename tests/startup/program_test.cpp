// The real program file (native image + appended launcher archive), started as a user would, against
// a throwaway home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/settings.hpp"
#include "support/test_support.hpp"

namespace kalmira {
namespace {

using namespace kalmira::testing;

std::string real_java() {
  for (const char* candidate : {"/usr/lib/jvm/default-java/bin/java", "/usr/bin/java"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    make_folders(store_);
    environment_ = current_environment();
    environment_["HOME"] = home_.path();
    environment_["KALMIRA_LAUNCHER_PROBE"] = probe_;
    // No display: the window path cannot open a window here, and nothing below needs one.
    environment_.erase("DISPLAY");
    environment_.erase("WAYLAND_DISPLAY");
    environment_.erase("__GL_THREADED_OPTIMIZATIONS");
    environment_.erase("__NV_DISABLE_EXPLICIT_SYNC");
  }

  void record_fresh_runtime(const std::string& java) {
    const Config config{"25+37", 25, now_utc()};
    write_text(store_ + "/kalmira-config.json", serialize_config(config));
    make_folders(store_ + "/JRE-25/bin");
    write_text(store_ + "/JRE-25/success-extracted-mark", "");
    if (!java.empty()) std::filesystem::create_symlink(java, store_ + "/JRE-25/bin/java");
  }

  // A copy of the program in a folder of its own, so that it may be replaced.
  std::string install_copy(const std::string& folder, const std::string& name) {
    make_folders(folder);
    std::string path = folder + "/" + name;
    std::filesystem::copy_file(program_path(), path);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  TempDir home_;
  std::string store_ = settings_folder_below(home_.path());
  std::string probe_ = home_ / "launcher-probe";
  std::map<std::string, std::string> environment_;
};

TEST_F(Program, WarmStartHandsOffToTheAppendedLauncherWithRealJava) {
  const std::string java = real_java();
  if (java.empty()) GTEST_SKIP() << "no java on this machine";
  record_fresh_runtime(java);

  const ProgramRun run = run_program({program_path()}, environment_);
  EXPECT_EQ(run.exit_status, 0);
  // The launcher shares our standard output; its line is the only one.
  EXPECT_TRUE(run.out.starts_with("Kalmira stand-in launcher running on Java ")) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  ASSERT_TRUE(wait_for_file(probe_, std::chrono::seconds(30)));
  const std::string probe = read_text(probe_);
  EXPECT_NE(probe.find("args=\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("launcher.noJavaCheck=true\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("archive=" + program_path() + "\n"), std::string::npos) << probe;
  // The variables of the window path are not ours to give on a warm start.
  EXPECT_NE(probe.find("__GL_THREADED_OPTIMIZATIONS=null\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("__NV_DISABLE_EXPLICIT_SYNC=null\n"), std::string::npos) << probe;
}

TEST_F(Program, FailedHandOffWritesOneLineAndGoesOnToTheWindow) {
  record_fresh_runtime("");  // marker, but no bin/java
  const ProgramRun run = run_program({program_path()}, environment_);
  EXPECT_EQ(run.out, "No such file or directory (os error 2)\n");
}

TEST_F(Program, MissesAreSilent) {
  const ProgramRun no_settings = run_program({program_path()}, environment_);
  EXPECT_EQ(no_settings.out, "");

  record_fresh_runtime(real_java());
  write_text(store_ + "/kalmira-config.json",
             serialize_config(Config{"25+37", 25, {now_utc().seconds - 31 * 86'400, 0}}));
  const ProgramRun stale = run_program({program_path()}, environment_);
  EXPECT_EQ(stale.out, "");
  EXPECT_FALSE(exists(probe_));
}

TEST_F(Program, ClosedStandardStreamsReachTheLauncherAsDevNull) {
  // The launcher inherits our standard streams; closed ones must not become whatever opens next.
  const std::string java = home_ / "fd-java";
  write_text(java,
             "#!/usr/bin/python3\nimport os\nopen('" + probe_ +
                 ".partial', 'w').write(' '.join(os.readlink("
                 "f'/proc/self/fd/{i}') for i in range(3)))\nos.rename('" +
                 probe_ + ".partial', '" + probe_ + "')\n",
             0755);
  record_fresh_runtime(java);
  const ProgramRun run = run_program({"/bin/sh", "-c", "exec \"$0\" <&- >&- 2>&-", program_path()}, environment_);
  EXPECT_EQ(run.exit_status, 0);
  ASSERT_TRUE(wait_for_file(probe_));
  EXPECT_EQ(read_text(probe_), "/dev/null /dev/null /dev/null");
}

TEST_F(Program, StagedUpdateIsSwappedInAndStartedFirst) {
  record_fresh_runtime(real_java());
  const std::string app = install_copy(home_ / "app", "tool.bin");
  const std::string started = home_ / "new-program-started";
  write_text(store_ + "/pending-update", "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > \"" + started + "\"\n", 0755);
  write_text(home_ / "app/tool.exe.old", "left over");

  const ProgramRun run = run_program({app}, environment_);
  EXPECT_EQ(run.exit_status, 0);
  ASSERT_TRUE(wait_for_file(started));
  EXPECT_EQ(read_text(started), app + "|0");
  EXPECT_TRUE(read_text(app).starts_with("#!/bin/sh"));
  EXPECT_FALSE(exists(home_ / "app/tool.exe.old"));
  EXPECT_FALSE(exists(store_ + "/pending-update"));
  // The old process handed over without consulting the settings file.
  EXPECT_FALSE(exists(probe_));
}

TEST_F(Program, AnUpdateTheSystemCannotStartIsPutBackAndTheStartGoesOn) {
  // A java that only records how it was started.
  record_fresh_runtime(KALMIRA_ARGV_PROBE);
  environment_["KALMIRA_ARGV_RECORD"] = probe_;
  const std::string app = install_copy(home_ / "app", "tool");
  const std::string original = read_text(app);
  write_text(store_ + "/pending-update", "not a program", 0755);

  const ProgramRun run = run_program({app}, environment_);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(read_text(app) == original) << "the program file was not put back";
  EXPECT_FALSE(exists(home_ / "app/tool.exe.old"));
  EXPECT_EQ(read_text(store_ + "/pending-update"), "not a program");
  // The start went on to the settings check and handed off, naming the program's own path.
  ASSERT_TRUE(wait_for_file(probe_, std::chrono::seconds(30)));
  EXPECT_EQ(read_text(probe_), store_ + "/JRE-25/bin/java\n-Dlauncher.noJavaCheck=true\n-jar\n" + app + "\n");
}

TEST_F(Program, ALeftoverOldCopyIsRemovedWithoutAnUpdate) {
  const std::string app = install_copy(home_ / "app", "tool.bin");
  write_text(home_ / "app/tool.exe.old", "left over");
  write_text(home_ / "app/tool.bin.exe.old", "not ours");
  (void)run_program({app}, environment_);  // no display here: the window path ends it
  EXPECT_FALSE(exists(home_ / "app/tool.exe.old"));
  EXPECT_TRUE(exists(home_ / "app/tool.bin.exe.old"));
  EXPECT_TRUE(exists(app));
}

TEST_F(Program, UpdateOnAnotherFileSystemIsPutBackAndKept) {
  SmallFileSystem disk(store_, "4m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";

  const std::string app = install_copy(home_ / "app", "tool");
  const std::string original = read_text(app);
  write_text(store_ + "/pending-update", "#!/bin/sh\n", 0755);

  run_program({app}, environment_);
  EXPECT_EQ(read_text(app), original);
  EXPECT_FALSE(exists(home_ / "app/tool.exe.old"));
  EXPECT_TRUE(exists(store_ + "/pending-update"));
}

}  // namespace
}  // namespace kalmira
