// Power cuts during and after a real provisioning run, on a loop-mounted ext4 that is shut down
// without flushing its journal and then mounted again: wherever the marker survives, every file of
// the runtime must be whole. The package holds random bytes, so that a short or empty file cannot
// pass for a whole one.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "support/https_fixture.hpp"
#include "support/power_cut_disk.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace kalmira {
namespace {

namespace fs = std::filesystem;
using namespace kalmira::testing;
using nlohmann::json;

constexpr const char* kTop = "jre-25-full";

// The provisioning driver with HOME on the disk, read event line by event line while it runs.
class DriverRun {
 public:
  DriverRun(const std::string& home, const HttpsFixture& server) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string catalogue = server.url("/v1/liberica/releases"), fallback = server.url("/fallback"),
                      ca = server.ca_file();
    char* argv[] = {const_cast<char*>(PROVISIONING_DRIVER), const_cast<char*>(catalogue.c_str()),
                    const_cast<char*>(fallback.c_str()), const_cast<char*>(ca.c_str()), nullptr};
    std::vector<std::string> environment;
    for (const auto& [name, value] : current_environment()) {
      if (name != "HOME") environment.push_back(name + "=" + value);
    }
    environment.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, PROVISIONING_DRIVER, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }

  ~DriverRun() {
    if (out_ >= 0) ::close(out_);
    wait();
  }
  DriverRun(const DriverRun&) = delete;
  DriverRun& operator=(const DriverRun&) = delete;

  bool started() const { return pid_ > 0; }

  // The next event line, or nothing once the driver has closed its output.
  std::optional<std::string> next_line() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        seen_ += line + "\n";
        return line;
      }
      char buffer[4096];
      const ssize_t count = ::read(out_, buffer, sizeof buffer);
      if (count <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // Reads to the end of the output and waits for the driver; gives everything it printed.
  const std::string& finish() {
    while (next_line()) {
    }
    wait();
    return seen_;
  }

 private:
  void wait() {
    if (pid_ <= 0) return;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string seen_;
};

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    make_tree();
    const std::string package = www_ / "jre.tar.gz";
    const ProgramRun tar =
        run_program({"/bin/tar", "-czf", package, "-C", staging_.path(), kTop}, current_environment());
    ASSERT_EQ(tar.exit_status, 0) << tar.err;
    make_folders(www_ / "v1/liberica");
    const json releases = json::array({json{{"downloadUrl", server_.url("/jre.tar.gz")},
                                            {"featureVersion", 25},
                                            {"packageType", "tar.gz"},
                                            {"version", "25.0.1+9"},
                                            {"filename", "test-jre.tar.gz"},
                                            {"size", fs::file_size(package)},
                                            {"releaseDate", "2025-10-21"}}});
    write_text(www_ / "v1/liberica/releases", releases.dump());
  }

  // A runtime-shaped tree of about 40 MB: a few large files and many small ones, nested folders,
  // a link, an empty file and an empty folder.
  void make_tree() {
    const std::string top = staging_ / kTop;
    for (const char* folder : {"/bin", "/lib/server", "/conf/security", "/legal/java.base"}) make_folders(top + folder);
    std::mt19937_64 random(25);
    const auto random_file = [&](const std::string& name, std::size_t size) {
      std::string bytes(size, '\0');
      for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
      }
      write_text(top + name, bytes);
    };
    write_text(top + "/bin/java", "#!/bin/sh\nexit 0\n", 0755);
    random_file("/lib/modules", 24u << 20);
    random_file("/lib/server/libjvm.so", 8u << 20);
    for (std::size_t i = 0; i < 16; ++i) random_file("/lib/lib" + std::to_string(i) + ".so", 4096 * (i + 1) * (i + 1));
    random_file("/conf/security/java.security", 12345);
    write_text(top + "/release", "JAVA_VERSION=\"25\"\n");
    write_text(top + "/lib/empty", "");
    fs::create_symlink("lib0.so", top + "/lib/alias.so");
  }

  // Compares every entry of the package's tree with what stands in the runtime folder.
  void expect_whole(const std::string& runtime) const {
    const fs::path top = staging_ / kTop;
    std::string damaged;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const fs::path relative = entry.path().lexically_relative(top);
      const fs::path there = fs::path(runtime) / relative;
      std::error_code error;
      if (entry.is_symlink()) {
        if (fs::read_symlink(there, error) != fs::read_symlink(entry.path()))
          damaged += relative.string() + " (link)\n";
      } else if (entry.is_directory()) {
        if (!fs::is_directory(there, error)) damaged += relative.string() + " (folder)\n";
      } else if (!fs::exists(there, error)) {
        damaged += relative.string() + " missing\n";
      } else if (read_text(there) != read_text(entry.path())) {
        damaged += relative.string() + ": " + std::to_string(fs::file_size(there, error)) + " of " +
                   std::to_string(entry.file_size()) + " bytes, or other bytes\n";
      }
    }
    EXPECT_TRUE(damaged.empty()) << "the marker stands beside damaged files:\n" << damaged;
  }

  TempDir staging_;
  TempDir www_;
  HttpsFixture server_{"{}", www_.path()};
};

std::string store_on(const PowerCutDisk& disk) { return settings_folder_below(disk.mount_point() + "/home"); }

TEST_F(PowerCut, AfterACompleteRunTheMarkerStandsOverWholeFiles) {
  PowerCutDisk disk;
  if (!disk.refused().empty()) GTEST_SKIP() << "no file system to cut the power of: " << disk.refused();
  make_folders(disk.mount_point() + "/home");

  DriverRun driver(disk.mount_point() + "/home", server_);
  ASSERT_TRUE(driver.started());
  const std::string events = driver.finish();
  ASSERT_NE(events.find("\ndone null\n"), std::string::npos) << events;
  // The transaction that made the marker reaches the journal within a commit interval; the file
  // data, if left to write-back, would take half a minute or more.
  ASSERT_EQ(disk.await_journal_commit(), "");

  ASSERT_EQ(disk.cut_power(), "");
  ASSERT_EQ(disk.remount(), "");
  const std::string runtime = store_on(disk) + "/JRE-25";
  ASSERT_TRUE(exists(runtime + "/success-extracted-mark")) << "the marker of a finished run was lost";
  expect_whole(runtime);
}

// Cuts at random moments: in turn while the package is unpacked, and within three seconds after the
// run. The marker is either missing or stands over whole files.
TEST_F(PowerCut, AtAnyMomentNoMarkerStandsOverAShortFile) {
  const auto seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::uniform_real_distribution<double> seconds(0.0, 3.0);
  int marked = 0;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    PowerCutDisk disk;
    if (!disk.refused().empty()) GTEST_SKIP() << "no file system to cut the power of: " << disk.refused();
    make_folders(disk.mount_point() + "/home");
    const bool while_unpacking = round % 2 == 0;
    const double cut_at = while_unpacking ? share(random) : seconds(random);
    SCOPED_TRACE((while_unpacking ? "cut with this share of the package read: " : "cut this many seconds after: ") +
                 std::to_string(cut_at));

    DriverRun driver(disk.mount_point() + "/home", server_);
    ASSERT_TRUE(driver.started());
    bool cut = false;
    while (auto line = driver.next_line()) {
      if (!while_unpacking || !line->starts_with("extract-progress ")) continue;
      const json progress = json::parse(line->substr(line->find(' ') + 1));
      if (progress["processed"].get<double>() >= cut_at * progress["total"].get<double>()) {
        ASSERT_EQ(disk.cut_power(), "");
        cut = true;
        break;
      }
    }
    if (!cut) {
      driver.finish();
      if (!while_unpacking) std::this_thread::sleep_for(std::chrono::duration<double>(cut_at));
      ASSERT_EQ(disk.cut_power(), "");
    }
    driver.finish();
    ASSERT_EQ(disk.remount(), "");
    const std::string runtime = store_on(disk) + "/JRE-25";
    if (exists(runtime + "/success-extracted-mark")) {
      ++marked;
      expect_whole(runtime);
    }
  }
  std::printf("%d of %d cuts left a marker\n", marked, kRounds);
}

}  // namespace
}  // namespace kalmira
