// A first start, a warm start and a failed first start of the real program (its loopback build),
// each in a real window under Xvfb, against a local mirror on loopback HTTPS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "config/settings.hpp"
#include "open_gate.hpp"
#include "support/test_support.hpp"
#include "window_harness.hpp"

namespace kalmira {
namespace {

using namespace kalmira::testing;
using namespace std::chrono_literals;

constexpr const char* kRealJava = "/usr/lib/jvm/default-java/bin/java";

// A tiny but real runtime package: its bin/java runs this machine's java.
std::string make_package(const TempDir& folder) {
  const std::string top = folder / "staging/jre-25-full";
  make_folders(top + "/bin");
  write_text(top + "/bin/java", std::string("#!/bin/sh\nexec ") + kRealJava + " \"$@\"\n", 0755);
  write_text(top + "/release", "JAVA_VERSION=\"25\"\n");
  std::string package = folder / "jre.tar.gz";
  const ProgramRun tar =
      run_program({"/bin/tar", "-czf", package, "-C", folder / "staging", "jre-25-full"}, current_environment());
  EXPECT_EQ(tar.exit_status, 0) << tar.err;
  return package;
}

// Counts the pixels of a screen area that are clearly red (the error line's colour).
int red_pixels(const XvfbDisplay& display, const std::string& shot, const Geometry& area) {
  (void)run_x_tool(display, {"import", "-window", "root", shot});
  const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                           std::to_string(area.x) + "+" + std::to_string(area.y);
  const std::string count =
      run_x_tool(display, {"convert", shot, "-crop", crop, "+repage", "-fx", "(r>0.75 && g<0.6 && b<0.6) ? 1 : 0",
                           "-format", "%[fx:round(mean*w*h)]", "info:"});
  return std::atoi(count.c_str());
}

// How far the progress bar is filled, in percent: the right end of its green-to-blue fill along
// the bar's middle row.
int bar_percentage(const XvfbDisplay& display, const std::string& shot, const Geometry& window) {
  constexpr int kBarLeft = 11, kBarWidth = 490, kBarMiddle = 250;  // the bar inside the 512x300 window
  (void)run_x_tool(display, {"import", "-window", "root", shot});
  const std::string row = std::to_string(kBarWidth) + "x1+" + std::to_string(window.x + kBarLeft) + "+" +
                          std::to_string(window.y + kBarMiddle);
  const std::string filled = run_x_tool(
      display, {"convert", shot, "-crop", row, "+repage", "-fx", "(r<0.35 && g>0.65 && b>0.5) ? 1 : 0", "txt:-"});
  int right_end = -1;
  std::istringstream lines(filled);
  for (std::string line; std::getline(lines, line);) {
    int x = 0, y = 0;
    if (std::sscanf(line.c_str(), "%d,%d:", &x, &y) == 2 && line.find("(255") != std::string::npos) right_end = x;
  }
  return (right_end + 1) * 100 / kBarWidth;
}

class FirstStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kRealJava, X_OK) != 0) GTEST_SKIP() << "no java at " << kRealJava;
    if (!display_.ready()) GTEST_SKIP() << "Xvfb could not be started";
    environment_ = session_.environment();
    environment_["KALMIRA_LAUNCHER_PROBE"] = probe_;
    store_ = settings_folder_below(environment_["HOME"]);
  }

  void start_mirror(bool missing_package, const std::string& package = "", const std::string& type = "tar.gz") {
    const std::string port_file = work_ / "mirror.port";
    mirror_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(KALMIRA_SOURCE_DIR) + "/tests/fixtures/loopback_mirror.py", "--package",
                                 package.empty() ? make_package(work_) : package, "--www", work_ / "www", "--cert-dir",
                                 KALMIRA_LOOPBACK_CERTS, "--port-file", port_file, "--package-type", type,
                                 missing_package ? "--missing-package" : "--throttle"},
        current_environment(), work_ / "mirror.log");
    ASSERT_TRUE(wait_for_file(port_file, 30s)) << read_text(work_ / "mirror.log");
    // A free port of the mirror's own, told to the program.
    environment_["KALMIRA_LOOPBACK_PORT"] = std::to_string(std::stoi(read_text(port_file)));
  }

  std::unique_ptr<BackgroundProgram> start_program(const std::string& log) {
    return std::make_unique<BackgroundProgram>(std::vector<std::string>{KALMIRA_LOOPBACK_PROGRAM}, environment_,
                                               work_ / log);
  }

  std::string wait_for_window() {
    for (int i = 0; i < 300; ++i) {
      if (std::string id = find_main_window(display_); !id.empty()) return id;
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }

  // Polls screenshots until the bar has stood at `percentage` (give or take 3) on two looks in a row.
  bool wait_for_bar(const Geometry& window, int percentage, const std::string& shot) {
    int steady = 0;
    for (int i = 0; i < 150 && steady < 2; ++i) {
      std::this_thread::sleep_for(300ms);
      steady = std::abs(bar_percentage(display_, shot, window) - percentage) <= 3 ? steady + 1 : 0;
    }
    return steady == 2;
  }

  // Polls screenshots until the error line, at the bottom of the panel, shows in red.
  bool wait_for_red_error_line(const Geometry& window, const std::string& shot) {
    // The error text's area: under the bar (whose own fill turns red too) down to the window's edge.
    const Geometry error_line{window.x + 16, window.y + 210, 480, 85};
    for (int i = 0; i < 150; ++i) {
      std::this_thread::sleep_for(200ms);
      if (red_pixels(display_, shot, error_line) >= 200) return true;
    }
    return false;
  }

  XvfbDisplay display_;
  Session session_{display_};
  TempDir work_;
  std::string probe_ = work_ / "launcher-probe";
  std::string store_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<BackgroundProgram> mirror_;
};

TEST_F(FirstStart, DownloadsUnpacksHandsOffAndClosesThenTheNextStartIsWarm) {
  start_mirror(false);

  auto first = start_program("first.log");
  const std::string window = wait_for_window();
  EXPECT_FALSE(window.empty()) << "the first start showed no window";
  const auto status = first->wait(120s);
  ASSERT_TRUE(status.has_value()) << "the window did not close by itself\n" << read_text(work_ / "first.log");
  EXPECT_EQ(*status, 0) << read_text(work_ / "first.log");

  // The launcher started from the window path, with the window path's variables.
  ASSERT_TRUE(wait_for_file(probe_, 30s)) << read_text(work_ / "first.log");
  std::string probe = read_text(probe_);
  EXPECT_NE(probe.find("launcher.noJavaCheck=true\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("archive=") + KALMIRA_LOOPBACK_PROGRAM + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("__GL_THREADED_OPTIMIZATIONS=0\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("__NV_DISABLE_EXPLICIT_SYNC=1\n"), std::string::npos) << probe;
  const auto config = parse_config(read_text(store_ + "/kalmira-config.json"));
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->java_version, "25.0.1+9");
  EXPECT_TRUE(exists(store_ + "/JRE-25/success-extracted-mark"));
  EXPECT_TRUE(exists(store_ + "/loopback-jre25-full.tar.gz"));

  // The second start hands off at once, without a window and without those variables.
  std::filesystem::remove(probe_);
  auto second = start_program("second.log");
  const auto warm = second->wait(20s);
  ASSERT_TRUE(warm.has_value());
  EXPECT_EQ(*warm, 0);
  EXPECT_TRUE(find_main_window(display_).empty());
  ASSERT_TRUE(wait_for_file(probe_, 30s));
  probe = read_text(probe_);
  EXPECT_NE(probe.find("__GL_THREADED_OPTIMIZATIONS=null\n"), std::string::npos) << probe;
}

TEST_F(FirstStart, AZipPackageShowsEntriesUnpackedAndItsJavaRuns) {
  // A ZIP package as bsdtar writes it (Unix modes, sizes behind the data), five entries in this
  // order. The opening of the fourth entry's new file is held until the window has been looked at,
  // so the window shows exactly three entries done.
  const mode_t mask = ::umask(0);  // the program's, as it inherits this process's
  ::umask(mask);
  const std::string staging = work_ / "staging";
  const std::string top = staging + "/jre-25-full";
  make_folders(top + "/bin");
  write_text(top + "/bin/java", std::string("#!/bin/sh\nexec ") + kRealJava + " \"$@\"\n", 0755);
  write_text(top + "/gate", "gate\n");
  write_text(top + "/release", "JAVA_VERSION=\"25\"\n");
  const std::string package = work_ / "jre.zip";
  const ProgramRun zip =
      run_program({"/usr/bin/bsdtar", "--format", "zip", "-n", "-cf", package, "-C", staging, "jre-25-full/",
                   "jre-25-full/bin/", "jre-25-full/bin/java", "jre-25-full/gate", "jre-25-full/release"},
                  current_environment());
  ASSERT_EQ(zip.exit_status, 0) << zip.err;
  make_folders(store_ + "/JRE-25");
  std::unique_ptr<BackgroundProgram> program;  // declared first, so the gate lets go before it ends
  OpenGate gate(store_ + "/JRE-25", "gate");
  if (gate.refused()) GTEST_SKIP() << "holding an open needs fanotify and CAP_SYS_ADMIN: " << gate.error();
  ASSERT_EQ(gate.error(), "");
  start_mirror(false, package, "zip");

  program = start_program("zip.log");
  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << read_text(work_ / "zip.log");
  const auto geometry = window_geometry(display_, window);
  ASSERT_TRUE(geometry.has_value());
  ASSERT_TRUE(gate.wait_until_held(120s)) << "the fourth entry was never opened\n" << read_text(work_ / "zip.log");
  EXPECT_TRUE(wait_for_bar(*geometry, 60, work_ / "zip.png")) << "the bar never showed three of five entries";
  std::filesystem::copy_file(work_ / "zip.png", std::string(KALMIRA_BINARY_DIR) + "/end-to-end-zip.png",
                             std::filesystem::copy_options::overwrite_existing);
  gate.release();

  const auto status = program->wait(120s);
  ASSERT_TRUE(status.has_value()) << "the window did not close by itself\n" << read_text(work_ / "zip.log");
  EXPECT_EQ(*status, 0) << read_text(work_ / "zip.log");
  // The launcher started through the unpacked bin/java, which kept its execute bits: its 0755
  // through the file-creation mask, which the program has from this test.
  ASSERT_TRUE(wait_for_file(probe_, 30s)) << read_text(work_ / "zip.log");
  EXPECT_NE(read_text(probe_).find("launcher.noJavaCheck=true\n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat((store_ + "/JRE-25/bin/java").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
  EXPECT_EQ(read_text(store_ + "/JRE-25/gate"), "gate\n");
  EXPECT_EQ(read_text(store_ + "/JRE-25/release"), "JAVA_VERSION=\"25\"\n");
  EXPECT_TRUE(exists(store_ + "/JRE-25/success-extracted-mark"));
  EXPECT_TRUE(exists(store_ + "/loopback-jre25-full.zip"));
}

TEST_F(FirstStart, AMarkerPlantedByThePackageIsNeitherWrittenThroughNorTrusted) {
  // The package holds a link at the marker's name aiming at a file of the user's, and breaks off
  // after it: the unpacking fails.
  const std::string secret = work_ / "secret";
  write_text(secret, "secret\n");
  const std::string top = work_ / "staging/jre-25-full";
  make_folders(top + "/bin");
  write_text(top + "/bin/java", std::string("#!/bin/sh\nexec ") + kRealJava + " \"$@\"\n", 0755);
  ASSERT_EQ(::symlink(secret.c_str(), (top + "/success-extracted-mark").c_str()), 0);
  std::string noise(1 << 20, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_text(top + "/zz-rest", noise);
  const std::string package = work_ / "forged.tar.gz";
  const ProgramRun tar = run_program(
      {"/bin/tar", "--sort=name", "-czf", package, "-C", work_ / "staging", "jre-25-full"}, current_environment());
  ASSERT_EQ(tar.exit_status, 0) << tar.err;
  std::filesystem::resize_file(package, std::filesystem::file_size(package) * 3 / 4);
  start_mirror(false, package);

  auto program = start_program("forged.log");
  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << read_text(work_ / "forged.log");
  const auto geometry = window_geometry(display_, window);
  ASSERT_TRUE(geometry.has_value());
  EXPECT_TRUE(wait_for_red_error_line(*geometry, work_ / "forged.png")) << "no error shown";
  EXPECT_EQ(read_text(secret), "secret\n");
  struct stat info {};
  EXPECT_NE(::lstat((store_ + "/JRE-25/success-extracted-mark").c_str(), &info), 0);
  EXPECT_TRUE(exists(store_ + "/JRE-25/bin/java"));  // the unpacking did get under way
  program.reset();

  // The record is fresh, but nothing proves the folder complete: the next start opens the window.
  auto next = start_program("next.log");
  EXPECT_FALSE(wait_for_window().empty()) << "the next start trusted the runtime folder";
  EXPECT_FALSE(exists(probe_));
  EXPECT_EQ(read_text(secret), "secret\n");
}

TEST_F(FirstStart, MissingPackageShowsTheErrorInRedUntilTheUserCloses) {
  start_mirror(true);

  auto program = start_program("failed.log");
  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << read_text(work_ / "failed.log");
  const auto geometry = window_geometry(display_, window);
  ASSERT_TRUE(geometry.has_value());

  EXPECT_TRUE(wait_for_red_error_line(*geometry, work_ / "failed.png")) << "no red error line";
  std::filesystem::copy_file(work_ / "failed.png", std::string(KALMIRA_BINARY_DIR) + "/end-to-end-failed.png",
                             std::filesystem::copy_options::overwrite_existing);

  // It stays open until the user closes it.
  EXPECT_FALSE(program->wait(2s).has_value());
  EXPECT_FALSE(exists(store_ + "/JRE-25/success-extracted-mark"));
  EXPECT_FALSE(exists(probe_));

  // The close button, top right of the panel.
  std::optional<int> status;
  for (int attempt = 0; attempt < 3 && !status; ++attempt) {
    (void)run_x_tool(display_, {"xdotool", "mousemove", std::to_string(geometry->x + 488),
                                std::to_string(geometry->y + 24), "click", "1"});
    status = program->wait(5s);
  }
  ASSERT_TRUE(status.has_value()) << "the close button did not end the program";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace kalmira
