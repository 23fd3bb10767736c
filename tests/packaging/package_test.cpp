// The packages as CPack makes them from this build: the desktop entry and the AppStream data pass
// their validators, lintian finds no error in the .deb, and the program unpacked from it works.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "config/settings.hpp"
#include "support/test_support.hpp"
#include "warm_home.hpp"

namespace kalmira {
namespace {

using namespace kalmira::testing;

const std::string kAppId = "com.kalmira.prestarter";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Package, DesktopEntryAndAppStreamDataValidate) {
  const ProgramRun desktop = run_program(
      {"/usr/bin/desktop-file-validate", std::string(KALMIRA_SOURCE_DIR) + "/packaging/" + kAppId + ".desktop"},
      current_environment());
  EXPECT_EQ(desktop.exit_status, 0) << desktop.out << desktop.err;
  EXPECT_EQ(desktop.out + desktop.err, "");  // not even a hint

  const ProgramRun metainfo = run_program({"/usr/bin/appstreamcli", "validate", "--no-net", "--pedantic",
                                           std::string(KALMIRA_PACKAGING_DIR) + "/" + kAppId + ".metainfo.xml"},
                                          current_environment());
  EXPECT_EQ(metainfo.exit_status, 0) << metainfo.out << metainfo.err;
}

// Packed once for all the tests below.
class Packages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = new TempDir;
    const ProgramRun packed = run_program({KALMIRA_CPACK, "-G", "DEB;TGZ", "-B", out_->path(), "--config",
                                           std::string(KALMIRA_BINARY_DIR) + "/CPackConfig.cmake"},
                                          current_environment(), std::chrono::seconds(240));
    packing_report_ = packed.out + packed.err;
    for (const auto& entry : std::filesystem::directory_iterator(out_->path())) {
      const std::string name = entry.path().filename();
      if (name.ends_with(".deb")) deb_ = entry.path();
      if (name.ends_with(".tar.gz")) tarball_ = entry.path();
    }
  }
  static void TearDownTestSuite() {
    delete out_;
    out_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(deb_.empty()) << packing_report_;
    ASSERT_FALSE(tarball_.empty()) << packing_report_;
  }

  static inline TempDir* out_ = nullptr;
  static inline std::string packing_report_;
  static inline std::string deb_;
  static inline std::string tarball_;
};

TEST_F(Packages, LintianReportsNoErrorInTheDeb) {
  const ProgramRun lintian = run_program({"/usr/bin/lintian", "--no-tag-display-limit", deb_}, current_environment(),
                                         std::chrono::seconds(240));
  std::string errors;
  for (const std::string& line : lines_of(lintian.out)) {
    if (line.starts_with("E: ")) errors += line + "\n";
    std::cout << "lintian: " << line << "\n";
  }
  EXPECT_EQ(errors, "") << lintian.err;
}

TEST_F(Packages, TheDebDeclaresTheLibrariesTheWindowPathLoads) {
  const ProgramRun depends = run_program({"/usr/bin/dpkg-deb", "--field", deb_, "Depends"}, current_environment());
  ASSERT_EQ(depends.exit_status, 0) << depends.err;
  for (const char* package :
       {"libc6 (>= ", "libglib2.0-0 (>= ", "libgtk-3-0 (>= ", "libwebkit2gtk-4.1-0 (>= ", "libjavascriptcoregtk-4.1-0",
        "libcurl4 (>= ", "libarchive13 (>= ", "libisal2 (>= ", "libssl3 (>= "}) {
    EXPECT_NE(depends.out.find(package), std::string::npos) << package << " in " << depends.out;
  }
}

TEST_F(Packages, TheUnpackedProgramRunsItsArchiveAndHandsOffOnAWarmStart) {
  TempDir root;
  const ProgramRun unpacked = run_program({"/usr/bin/dpkg-deb", "-x", deb_, root.path()}, current_environment());
  ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
  const std::string program = root / "usr/bin/kalmira";
  ASSERT_TRUE(exists(program));
  EXPECT_TRUE(exists(root / ("usr/share/applications/" + kAppId + ".desktop")));
  EXPECT_TRUE(exists(root / ("usr/share/metainfo/" + kAppId + ".metainfo.xml")));
  EXPECT_TRUE(exists(root / "usr/share/man/man1/kalmira.1.gz"));
  EXPECT_TRUE(exists(root / "usr/share/doc/kalmira/copyright"));
  for (const int size : {48, 128, 256, 512}) {
    const std::string icon = root / ("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                     "/apps/" + kAppId + ".png");
    const ProgramRun identified = run_program({"/usr/bin/identify", "-format", "%wx%h", icon}, current_environment());
    EXPECT_EQ(identified.out, std::to_string(size) + "x" + std::to_string(size)) << icon << identified.err;
  }

  // The appended archive, straight out of the unpacked program: what the build's program runs.
  const ProgramRun built =
      run_program({KALMIRA_JAVA, "-jar", std::string(KALMIRA_BINARY_DIR) + "/kalmira"}, current_environment());
  ASSERT_EQ(built.exit_status, 0) << built.err;
  ASSERT_FALSE(built.out.empty());
  const ProgramRun direct = run_program({KALMIRA_JAVA, "-jar", program}, current_environment());
  EXPECT_EQ(direct.exit_status, 0) << direct.err;
  EXPECT_EQ(direct.out, built.out);

  // A warm start hands off to it without a window.
  TempDir home;
  const ProgramRun warm = run_program({program}, warm_start_environment(home, KALMIRA_JAVA));
  EXPECT_EQ(warm.exit_status, 0) << warm.err;
  EXPECT_EQ(warm.out, built.out);
}

TEST_F(Packages, TheTarballHoldsTheSameTree) {
  const ProgramRun listed = run_program({"/bin/tar", "-tzf", tarball_}, current_environment());
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  for (const std::string& path :
       {std::string("/bin/kalmira"), "/share/applications/" + kAppId + ".desktop",
        "/share/metainfo/" + kAppId + ".metainfo.xml", "/share/icons/hicolor/512x512/apps/" + kAppId + ".png"}) {
    EXPECT_NE(listed.out.find(path + "\n"), std::string::npos) << path << " in\n" << listed.out;
  }
}

}  // namespace
}  // namespace kalmira
