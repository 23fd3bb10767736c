// The packages as CPack makes them from this build: the desktop entry and the AppStream data pass
// their validators, lintian finds no error or hardening gap in the .deb, rpmlint no error in the
// .rpm, the icons, copyright file and manual page are complete, and the program unpacked works.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "config/settings.hpp"
#include "support/test_support.hpp"
#include "warm_home.hpp"
#include "window_harness.hpp"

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

// The packages this test makes come from the test build; what a vendor ships comes from the
// package preset, so its settings are read from a configure run of that preset itself.
TEST(Package, ThePackagePresetIsHardenedAndNeverReplacesItself) {
  TempDir folder;
  const ProgramRun configured = run_program(
      {KALMIRA_CMAKE, "-S", KALMIRA_SOURCE_DIR, "-B", folder / "build", "--preset", "package"}, current_environment());
  ASSERT_EQ(configured.exit_status, 0) << configured.out << configured.err;
  EXPECT_NE(read_text(folder / "build/generated/build_config.hpp").find("#define KALMIRA_SELF_UPDATE 0"),
            std::string::npos);
  EXPECT_NE(read_text(folder / "build/CMakeCache.txt").find("KALMIRA_HARDENING:BOOL=ON"), std::string::npos);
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

// Packed once for all the tests below; the .deb also unpacked, as dpkg would lay it out.
class Packages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = new TempDir;
    const ProgramRun packed = run_program({KALMIRA_CPACK, "-G", "DEB;RPM;TGZ", "-B", out_->path(), "--config",
                                           std::string(KALMIRA_BINARY_DIR) + "/CPackConfig.cmake"},
                                          current_environment(), std::chrono::seconds(240));
    packing_report_ = packed.out + packed.err;
    for (const auto& entry : std::filesystem::directory_iterator(out_->path())) {
      const std::string name = entry.path().filename();
      if (name.ends_with(".deb")) deb_ = entry.path();
      if (name.ends_with(".rpm")) rpm_ = entry.path();
      if (name.ends_with(".tar.gz")) tarball_ = entry.path();
    }
    if (!deb_.empty()) {
      const ProgramRun unpacked = run_program({"/usr/bin/dpkg-deb", "-x", deb_, *out_ / "root"}, current_environment());
      if (unpacked.exit_status != 0) packing_report_ += unpacked.err;
    }
  }
  static void TearDownTestSuite() {
    delete out_;
    out_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(deb_.empty()) << packing_report_;
    ASSERT_FALSE(rpm_.empty()) << packing_report_;
    ASSERT_FALSE(tarball_.empty()) << packing_report_;
    ASSERT_TRUE(exists(root("usr/bin/kalmira"))) << packing_report_;
  }
  // A path in the unpacked .deb.
  static std::string root(const std::string& path) { return *out_ / ("root/" + path); }

  static inline TempDir* out_ = nullptr;
  static inline std::string packing_report_;
  static inline std::string deb_;
  static inline std::string rpm_;
  static inline std::string tarball_;
};

const std::vector<int> kIconSizes = {16, 24, 32, 48, 128, 256, 512};

std::string icon_path(int size) {
  return "usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + kAppId + ".png";
}

TEST_F(Packages, LintianReportsNoErrorAndNoHardeningTag) {
  const ProgramRun lintian = run_program({"/usr/bin/lintian", "-I", "--pedantic", "--no-tag-display-limit", deb_},
                                         current_environment(), std::chrono::seconds(240));
  std::string errors;
  std::string hardening;
  for (const std::string& line : lines_of(lintian.out)) {
    if (line.starts_with("E: ")) errors += line + "\n";
    if (line.find(" hardening-") != std::string::npos) hardening += line + "\n";
    std::cout << "lintian: " << line << "\n";
  }
  EXPECT_EQ(errors, "") << lintian.err;
  EXPECT_EQ(hardening, "");
}

// Read from the shipped file, whose ELF image ends where the launcher archive begins. Control flow
// integrity is not asked for: Debian 12's C library start files carry no IBT/SHSTK note, so no
// program linked here can have it (and dpkg-buildflags there does not ask for it either).
TEST_F(Packages, TheShippedProgramIsHardened) {
  const ProgramRun check =
      run_program({"/usr/bin/hardening-check", "--nocfprotection", root("usr/bin/kalmira")}, current_environment());
  std::cout << check.out;
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  for (const char* feature :
       {"Position Independent Executable: yes", "Stack protected: yes", "Fortify Source functions: yes",
        "Read-only relocations: yes", "Immediate binding: yes"}) {
    EXPECT_NE(check.out.find(feature), std::string::npos) << feature;
  }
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
  const std::string program = root("usr/bin/kalmira");
  EXPECT_TRUE(exists(root("usr/share/applications/" + kAppId + ".desktop")));
  EXPECT_TRUE(exists(root("usr/share/metainfo/" + kAppId + ".metainfo.xml")));
  EXPECT_TRUE(exists(root("usr/share/doc/kalmira/copyright")));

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

// Each size comes out of the installed tree through the theme lookup, as the window's own lookup by
// name does: the drawn or rendered PNG of that size, and the SVG for a size without a PNG.
TEST_F(Packages, IconsResolveAtEverySizeAndScalable) {
  for (const int size : kIconSizes) {
    const ProgramRun identified =
        run_program({"/usr/bin/identify", "-format", "%wx%h", root(icon_path(size))}, current_environment());
    EXPECT_EQ(identified.out, std::to_string(size) + "x" + std::to_string(size)) << size << identified.err;
  }
  const ProgramRun lookup =
      run_program({"/usr/bin/python3", std::string(KALMIRA_SOURCE_DIR) + "/tests/fixtures/icon_lookup.py", kAppId,
                   root("usr/share/icons"), "/usr/share/icons"},
                  current_environment());
  ASSERT_EQ(lookup.exit_status, 0) << lookup.err;
  std::string expected;
  for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string file = size == 64 ? "usr/share/icons/hicolor/scalable/apps/" + kAppId + ".svg" : icon_path(size);
    expected += std::to_string(size) + " " + root(file) + "\n";
  }
  EXPECT_EQ(lookup.out, expected);
}

// A port on loopback where nothing listens: a proxy there refuses at once, so the program's lookups
// fail without any traffic leaving the machine.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// The installed program's window carries icons found through the theme by the name it sets.
TEST_F(Packages, TheWindowTakesItsIconsFromTheInstalledTheme) {
  if (exists("/usr/share/icons/hicolor/48x48/apps/" + kAppId + ".png")) {
    GTEST_SKIP() << "the package is installed on this machine: its icons would hide the unpacked ones";
  }
  XvfbDisplay display;
  if (!display.ready()) GTEST_SKIP() << "Xvfb could not be started";
  const Session session(display);
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  auto environment = session.environment();
  environment["XDG_DATA_DIRS"] = root("usr/share") + ":/usr/share";
  environment["https_proxy"] = "http://127.0.0.1:" + std::to_string(refusing.port());
  BackgroundProgram program({root("usr/bin/kalmira")}, environment, session.path("program.log"));

  std::string window;
  for (int i = 0; i < 300 && window.empty(); ++i) {
    window = find_main_window(display);
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(window.empty()) << read_text(session.path("program.log"));
  // The toolkit hands over as many of the theme's sizes as fit in one X request.
  std::set<int> icons;
  std::string properties;
  for (int i = 0; i < 50 && icons.empty(); ++i) {
    properties = run_x_tool(display, {"xprop", "-id", window, "_NET_WM_ICON"});
    const std::regex icon(R"(Icon \((\d+) x (\d+)\):)");
    for (auto it = std::sregex_iterator(properties.begin(), properties.end(), icon); it != std::sregex_iterator();
         ++it) {
      EXPECT_EQ((*it)[1], (*it)[2]);
      icons.insert(std::stoi((*it)[1]));
    }
    if (icons.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(icons.empty()) << properties.substr(0, 500);
  for (const int size : icons)
    EXPECT_NE(std::find(kIconSizes.begin(), kIconSizes.end(), size), kIconSizes.end()) << size;
}

// Exactly what the program file carries: the page's font files as embedded (no other file of the
// font family), and the JSON library compiled into it.
TEST_F(Packages, TheCopyrightFileNamesWhatTheProgramCarries) {
  const std::string copyright = read_text(root("usr/share/doc/kalmira/copyright"));
  const std::string program = read_text(root("usr/bin/kalmira"));
  int fonts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KALMIRA_BINARY_DIR) + "/web/dist/assets")) {
    const std::string name = entry.path().filename();
    if (!name.ends_with(".woff2")) continue;
    ++fonts;
    EXPECT_NE(program.find("/assets/" + name), std::string::npos) << name << " is not embedded";
    EXPECT_NE(copyright.find("assets/" + name + "\n"), std::string::npos) << name;
  }
  EXPECT_GT(fonts, 0);
  EXPECT_EQ(copyright.find(".ttf"), std::string::npos) << copyright;
  EXPECT_NE(program.find("nlohmann"), std::string::npos);
  EXPECT_NE(copyright.find("JSON for Modern C++"), std::string::npos);
}

TEST_F(Packages, TheManualPageFormatsWithoutWarnings) {
  auto environment = current_environment();
  environment["MANWIDTH"] = "80";
  const ProgramRun man =
      run_program({"/usr/bin/man", "--warnings", "-l", root("usr/share/man/man1/kalmira.1.gz")}, environment);
  EXPECT_EQ(man.exit_status, 0) << man.err;
  EXPECT_EQ(man.err, "");
  for (const char* section : {"FILES", "ENVIRONMENT", "EXIT STATUS", "https_proxy", "no_proxy"}) {
    EXPECT_NE(man.out.find(section), std::string::npos) << section << " in\n" << man.out;
  }
}

TEST_F(Packages, TheRpmHoldsTheSameTreeAndPassesRpmlint) {
  const ProgramRun listed = run_program({"/usr/bin/rpm", "-qpl", rpm_}, current_environment());
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  std::vector<std::string> expected = {"/usr/bin/kalmira",
                                       "/usr/share/doc/kalmira",
                                       "/usr/share/applications/" + kAppId + ".desktop",
                                       "/usr/share/metainfo/" + kAppId + ".metainfo.xml",
                                       "/usr/share/man/man1/kalmira.1.gz",
                                       "/usr/share/doc/kalmira/copyright",
                                       "/usr/share/icons/hicolor/scalable/apps/" + kAppId + ".svg"};
  for (const int size : kIconSizes) expected.push_back("/" + icon_path(size));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> files = lines_of(listed.out);
  std::erase(files, "/usr/share/doc/kalmira/changelog.gz");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, expected);  // its own documents' folder, and none that the system's packages own

  const ProgramRun requires_ = run_program({"/usr/bin/rpm", "-qp", "--requires", rpm_}, current_environment());
  for (const char* package : {"libc.so.6(GLIBC_", "glib2 >= ", "gtk3 >= ", "webkit2gtk4.1 >= ", "javascriptcoregtk4.1",
                              "libcurl >= ", "libarchive >= ", "isa-l >= ", "openssl-libs >= "}) {
    EXPECT_NE(requires_.out.find(package), std::string::npos) << package << " in " << requires_.out;
  }

  const ProgramRun rpmlint =
      run_program({"/usr/bin/rpmlint", "-r", std::string(KALMIRA_SOURCE_DIR) + "/packaging/kalmira.rpmlintrc", rpm_},
                  current_environment(), std::chrono::seconds(120));
  std::string errors;
  for (const std::string& line : lines_of(rpmlint.out)) {
    if (line.find(": E: ") != std::string::npos) errors += line + "\n";
    std::cout << "rpmlint: " << line << "\n";
  }
  EXPECT_EQ(errors, "") << rpmlint.err;
  EXPECT_NE(rpmlint.out.find(" 0 errors"), std::string::npos) << rpmlint.out << rpmlint.err;

  // The program comes out whole, its archive included: byte for byte the .deb's.
  TempDir unpacked;
  const ProgramRun extracted =
      run_program({"/bin/sh", "-c", "cd \"$1\" && rpm2cpio \"$2\" | cpio -idm --quiet", "sh", unpacked.path(), rpm_},
                  current_environment());
  ASSERT_EQ(extracted.exit_status, 0) << extracted.err;
  EXPECT_TRUE(read_text(unpacked / "usr/bin/kalmira") == read_text(root("usr/bin/kalmira")));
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
