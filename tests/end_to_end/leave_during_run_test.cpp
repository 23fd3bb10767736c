// Leaving the window while a run is under way, as a user does it: the real program (its loopback
// build) in a real window under Xvfb, closed with the page's close button at a random moment of a
// throttled download or of the unpacking. Every run must end with status 0 and without a sanitizer
// report, and a marker may only ever stand on a complete runtime folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "support/test_support.hpp"
#include "window_harness.hpp"

namespace kalmira {
namespace {

using namespace kalmira::testing;
using namespace std::chrono_literals;

// The sanitizer build runs the full set. It also unpacks several times slower, so its package holds
// fewer files: both get an unpacking of a second or more.
#if KALMIRA_SANITIZER_BUILD
constexpr int kRounds = 50;
constexpr int kModules = 20;
#else
constexpr int kRounds = 10;
constexpr int kModules = 120;
#endif

constexpr const char* kRealJava = "/usr/lib/jvm/default-java/bin/java";
constexpr std::string_view kTop = "jre-25-full";

struct PackedFile {
  std::string place;  // below the runtime folder
  std::uintmax_t size = 0;
};

struct Package {
  std::string path;
  std::uintmax_t size = 0;
  std::vector<PackedFile> files;  // regular files and hard links, in the order of the members
};

std::string numbered(const char* prefix, int number) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%03d", prefix, number);
  return text;
}

// Long enough to unpack that a close can land inside it: thousands of small files, larger ones
// that are partly incompressible, and hard links; packed by GNU tar in name order, so the order of
// the members (and with it how far an unpacking has come) can be read off the listing.
Package make_package(const TempDir& folder) {
  const std::string top = folder / "staging/" + std::string(kTop);
  std::map<std::string, std::uintmax_t> sizes;
  std::mt19937_64 generator(25);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(generator());

  const auto write = [&](const std::string& place, const std::string& content, unsigned mode = 0644) {
    sizes[place] = content.size();
    write_text(top + "/" + place, content, mode);
  };
  make_folders(top + "/bin");
  write("bin/java", std::string("#!/bin/sh\nexec ") + kRealJava + " \"$@\"\n", 0755);
  write("release", "JAVA_VERSION=\"25\"\n");
  for (int module = 0; module < kModules; ++module) {
    const std::string dir = "lib/" + numbered("m", module);
    make_folders(top + "/" + dir);
    for (int file = 0; file < 100; ++file) {
      // Text-like, so the package stays light to download.
      const std::size_t size = static_cast<std::size_t>(file * 41 + module * 13) % 4096;
      std::string text;
      while (text.size() < size) text += dir + "/" + std::to_string(file) + " " + std::to_string(text.size()) + "\n";
      write(dir + "/" + numbered("f", file), text.substr(0, size));
    }
    if (module % 10 == 5) {
      // Larger files, partly incompressible.
      std::string big = noise.substr(static_cast<std::size_t>(module) * 1024, 256 << 10);
      while (big.size() < (4u << 20)) big += "class data " + std::to_string(big.size()) + "\n";
      write(dir + "/modules.big", big);
    }
    if (module > 0) {
      const std::string target = "lib/" + numbered("m", module - 1) + "/f050";
      const std::string link = dir + "/linked";
      std::filesystem::create_hard_link(top + "/" + target, top + "/" + link);
      sizes[link] = sizes[target];
    }
  }

  Package package;
  package.path = folder / "jre.tar.gz";
  const ProgramRun tar =
      run_program({"/bin/tar", "--sort=name", "-czf", package.path, "-C", folder / "staging", std::string(kTop)},
                  current_environment());
  EXPECT_EQ(tar.exit_status, 0) << tar.err;
  package.size = std::filesystem::file_size(package.path);

  const ProgramRun listing = run_program({"/bin/tar", "-tzf", package.path}, current_environment());
  EXPECT_EQ(listing.exit_status, 0) << listing.err;
  std::istringstream names(listing.out);
  std::string name;
  while (std::getline(names, name)) {
    const std::string prefix = std::string(kTop) + "/";
    if (!name.starts_with(prefix) || name.ends_with("/")) continue;
    const std::string place = name.substr(prefix.size());
    if (const auto found = sizes.find(place); found != sizes.end()) package.files.push_back({place, found->second});
  }
  EXPECT_EQ(package.files.size(), sizes.size()) << "the listing does not name every file packed";
  return package;
}

bool poll_until(std::chrono::milliseconds limit, const std::function<bool()>& reached) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reached()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::uintmax_t size_or_zero(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

enum class Phase { Download, Unpacking };

class LeavingDuringARun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kRealJava, X_OK) != 0) GTEST_SKIP() << "no java at " << kRealJava;
    if (!display_.ready()) GTEST_SKIP() << "Xvfb could not be started";
    package_ = make_package(work_);
    ASSERT_FALSE(package_.files.empty());

    // Thirty pieces, so the download lasts well over half a second whatever the package weighs.
    const std::string port_file = work_ / "mirror.port";
    mirror_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{
            "/usr/bin/python3", std::string(KALMIRA_SOURCE_DIR) + "/tests/fixtures/loopback_mirror.py", "--package",
            package_.path, "--www", work_ / "www", "--cert-dir", KALMIRA_LOOPBACK_CERTS, "--port-file", port_file,
            "--throttle", "--chunk", std::to_string(package_.size / 30 + 1), "--interval", "0.02"},
        current_environment(), work_ / "mirror.log");
    ASSERT_TRUE(wait_for_file(port_file, 30s)) << read_text(work_ / "mirror.log");
    mirror_port_ = std::to_string(std::stoi(read_text(port_file)));

    const char* given = std::getenv("KALMIRA_TEST_SEED");
    seed_ = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  }

  // One first start in a fresh home, closed at a random point of the phase. True when the close
  // landed inside the phase (the run had not got past it when the program ended).
  bool run_round(int round, Phase phase, std::mt19937& random) {
    const Session session(display_);
    auto environment = session.environment();
    environment["KALMIRA_LAUNCHER_PROBE"] = session.path("launcher-probe");
    environment["KALMIRA_LOOPBACK_PORT"] = mirror_port_;
    const std::string store = settings_folder_below(environment["HOME"]);
    const std::string package = store + "/loopback-jre25-full.tar.gz";
    const std::string runtime = store + "/JRE-25";
    const std::string marker = runtime + "/success-extracted-mark";
    const std::string log = work_ / ("round-" + std::to_string(round) + ".log");
    BackgroundProgram program({KALMIRA_LOOPBACK_PROGRAM}, environment, log);

    // Once the page has started the run, the window stands where it stays (it is centred after it
    // appears): the pointer waits over the close button, top right of the panel.
    std::string window;
    const bool started = poll_until(60s, [&] { return exists(package); }) &&
                         poll_until(10s, [&] { return !(window = find_main_window(display_)).empty(); });
    const auto geometry = started ? window_geometry(display_, window) : std::nullopt;
    if (!geometry) {
      ADD_FAILURE() << "no window, or no download\n" << read_text(log);
      return false;
    }
    (void)run_x_tool(display_,
                     {"xdotool", "mousemove", std::to_string(geometry->x + 488), std::to_string(geometry->y + 24)});

    // The moment, as far as the run has come on disk: bytes of the package, or files unpacked.
    std::string moment;
    bool reached = false;
    if (phase == Phase::Download) {
      const std::uintmax_t threshold =
          std::uniform_int_distribution<std::uintmax_t>(package_.size / 20, package_.size * 3 / 4)(random);
      reached = poll_until(60s, [&] { return size_or_zero(package) >= threshold; });
      moment = "download at byte " + std::to_string(threshold) + " of " + std::to_string(package_.size);
    } else {
      const std::size_t file = std::uniform_int_distribution<std::size_t>(0, package_.files.size() * 3 / 5)(random);
      reached = poll_until(90s, [&] { return exists(runtime + "/" + package_.files[file].place); });
      moment = "unpacking at file " + std::to_string(file) + " of " + std::to_string(package_.files.size());
    }
    SCOPED_TRACE(moment);
    if (!reached) {
      ADD_FAILURE() << "the run never got there\n" << read_text(log);
      return false;
    }

    // A press that did not reach the page is tried again.
    std::optional<int> status;
    for (int attempt = 0; attempt < 3 && !status; ++attempt) {
      (void)run_x_tool(display_, {"xdotool", "click", "1"});
      status = program.wait(5s);
    }
    const std::string output = read_text(log);
    if (!status) {
      ADD_FAILURE() << "the close button did not end the program\n" << output;
      return false;
    }
    EXPECT_EQ(*status, 0) << output;
    for (const char* report : {"ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
      EXPECT_EQ(output.find(report), std::string::npos) << output;
    }

    // A marker only on a complete runtime folder.
    if (exists(marker)) {
      for (const PackedFile& file : package_.files) {
        EXPECT_EQ(size_or_zero(runtime + "/" + file.place), file.size) << "marked but incomplete: " << file.place;
      }
    }
    return phase == Phase::Download ? size_or_zero(package) < package_.size : !exists(marker);
  }

  XvfbDisplay display_;
  TempDir work_;
  Package package_;
  std::unique_ptr<BackgroundProgram> mirror_;
  std::string mirror_port_;
  unsigned seed_ = 0;
};

TEST_F(LeavingDuringARun, TheCloseButtonAtAnyMomentEndsWithStatusZeroAndNeverMarksAPartialRuntime) {
  SCOPED_TRACE("KALMIRA_TEST_SEED=" + std::to_string(seed_));
  std::mt19937 random(seed_);
  // Half the closes aimed at the download, half at the unpacking. A round whose run outran the
  // click (a busy machine) still had to end well, but shows nothing about leaving mid-run and does
  // not count.
  int closed_mid_run = 0;
  for (int round = 0; closed_mid_run < kRounds; ++round) {
    ASSERT_LT(round, kRounds * 3 / 2) << "the runs kept outrunning the close: the package needs more weight";
    const Phase phase = closed_mid_run % 2 == 0 ? Phase::Download : Phase::Unpacking;
    SCOPED_TRACE("round " + std::to_string(round));
    if (run_round(round, phase, random)) ++closed_mid_run;
    if (HasFailure()) return;
    if (closed_mid_run == kRounds) std::printf("closed mid-run in %d of %d starts\n", kRounds, round + 1);
  }
}

}  // namespace
}  // namespace kalmira
