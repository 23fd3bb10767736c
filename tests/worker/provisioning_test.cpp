// Whole provisioning runs against a loopback mirror: a catalogue answer and a tiny but real runtime
// package made at test time, whose bin/java runs this machine's java, so that a successful run ends
// with the stand-in launcher running from JRE-25/bin/java.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/settings.hpp"
#include "download/java_release.hpp"
#include "support/https_fixture.hpp"
#include "support/test_support.hpp"

namespace kalmira {
namespace {

using namespace kalmira::testing;
using nlohmann::json;

// This machine's java, from JAVA_HOME or else the search path; empty when there is none.
std::string find_java() {
  // Candidates are tried in order, so JAVA_HOME's java wins over anything on the search path, and
  // earlier PATH folders win over later ones.
  std::vector<std::string> candidates;
  if (const char* home = std::getenv("JAVA_HOME"); home != nullptr && *home != '\0') {
    candidates.push_back(std::string(home) + "/bin/java");
  }
  // An unset PATH counts as empty and leaves only the JAVA_HOME candidate.
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  // Splits PATH at colons. For example, "/usr/bin::/opt/bin" gives /usr/bin/java and
  // /opt/bin/java, and the empty middle entry is skipped.
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    if (!folder.empty()) candidates.push_back(std::string(folder) + "/java");
    // With no colon left, the rest is the last folder, so the whole view is consumed and the loop
    // ends.
    folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
  }
  for (const auto& candidate : candidates) {
    // A candidate that exists but is not executable is passed over for the next one.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// One parsed line of the driver's output.
struct Event {
  std::string name;
  json payload;
};

// Splits the driver's output into lines and keeps only lines whose first word is one of the five
// event names. Any other output is dropped.
std::vector<Event> parse_events(const std::string& out) {
  std::vector<Event> events;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    // A last line without a newline is still handled, and start jumps to the end so the loop
    // stops.
    start = end == std::string::npos ? out.size() : end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;  // the launcher's own line
    const std::string name = line.substr(0, space);
    // Unknown names are skipped before parsing, so text after the first space that is not JSON
    // does not make json::parse throw.
    if (name != "download-progress" && name != "extract-progress" && name != "error" && name != "running" &&
        name != "done") {
      continue;
    }
    events.push_back({name, json::parse(line.substr(space + 1))});
  }
  return events;
}

// Zero or more download-progress, zero or more extract-progress, running, done; counts never drop.
void expect_successful_sequence(const std::vector<Event>& events) {
  // ASSERT returns early, so the indexing below cannot run on fewer than two events.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "running");
  EXPECT_EQ(events.back().name, "done");
  std::size_t i = 0;
  std::uint64_t last = 0;
  // Walks the leading download-progress events. Each downloaded count must be at least the one
  // before, starting from 0.
  for (; i < events.size() && events[i].name == "download-progress"; ++i) {
    EXPECT_GE(events[i].payload["downloaded"].get<std::uint64_t>(), last);
    last = events[i].payload["downloaded"];
  }
  // The extract count is a separate counter, so the comparison starts again from zero.
  last = 0;
  for (; i < events.size() && events[i].name == "extract-progress"; ++i) {
    EXPECT_GE(events[i].payload["processed"].get<std::uint64_t>(), last);
    last = events[i].payload["processed"];
  }
  // If there were only progress events, i has reached the end and the next line would index past
  // it.
  ASSERT_LT(i, events.size()) << "nothing but progress";
  // After both progress runs, i must sit on running. Any other event there, such as an error, is
  // reported by name.
  EXPECT_EQ(i, events.size() - 2) << "unexpected event " << events[i].name;
}

// Each test gets a fresh home folder, a fresh mirror folder and a new HTTPS server, so runs share
// no settings and no packages.
class Provisioning : public ::testing::Test {
 protected:
  void SetUp() override {
    // /drop.tar.gz serves jre.tar.gz but cuts the connection after 100 bytes, and /v1/broken
    // answers 503. Paths without a route are taken from www_, which publish and make_package rely
    // on.
    server_ = std::make_unique<HttpsFixture>(
        R"({"/drop.tar.gz": {"file": "jre.tar.gz", "drop_after": 100}, "/v1/broken": {"status": 503}})", www_.path());
    // This default package has a java and no padding. Its size is what the catalogue entries
    // announce.
    package_size_ = make_package("jre.tar.gz", {});
  }

  struct PackageShape {
    bool with_java = true;
    int zero_megabytes = 0;  // a large, highly compressible file, so that unpacking takes a while
  };

  // A runtime package in the mirror's folder; gives its size.
  std::uint64_t make_package(const std::string& name, PackageShape shape) {
    TempDir staging;
    const std::string top = staging / "jre-25-full";
    make_folders(top + "/bin");
    make_folders(top + "/lib");
    // Only the runs that must start the launcher need a real java behind it.
    if (shape.with_java) {
      // The script execs the java that was found, passing all arguments. Without one it runs
      // false, so the package stays valid but the launcher cannot start.
      write_text(top + "/bin/java", "#!/bin/sh\nexec " + (java_.empty() ? std::string("false") : java_) + " \"$@\"\n",
                 0755);
    }
    write_text(top + "/release", "JAVA_VERSION=\"25\"\n");
    if (shape.zero_megabytes > 0) {
      // truncate makes a file of zeros that costs nothing to create and packs to almost nothing,
      // but unpacking writes it out in full. For example, 1500 gives 1500M.
      const ProgramRun made =
          run_program({"/usr/bin/truncate", "-s", std::to_string(shape.zero_megabytes) + "M", top + "/lib/modules"},
                      current_environment());
      EXPECT_EQ(made.exit_status, 0);
    }
    const std::string target = www_ / name;
    make_folders(std::filesystem::path(target).parent_path());
    const ProgramRun tar =
        run_program({"/bin/tar", "-czf", target, "-C", staging.path(), "jre-25-full"}, current_environment());
    EXPECT_EQ(tar.exit_status, 0) << tar.err;
    // This is the packed size, which is the value the catalogue announces.
    return std::filesystem::file_size(target);
  }

  // The catalogue's answer, served at its path (the query string is matched by the server's path).
  void publish(const json& releases) {
    // The file lands at the same path the run asks the mirror for by default.
    make_folders(www_ / "v1/liberica");
    write_text(www_ / "v1/liberica/releases", releases.dump());
  }

  // One catalogue entry. Its filename is where the run stores the package in the settings folder,
  // and the tests check it there.
  json release(const std::string& path, std::uint64_t size, const std::string& filename = "test-jre.tar.gz") {
    return json{{"downloadUrl", server_->url(path)},
                {"featureVersion", 25},
                {"packageType", "tar.gz"},
                {"version", "25.0.1+9"},
                {"filename", filename},
                {"size", size},
                {"releaseDate", "2025-10-21"}};
  }

  // Runs the driver with HOME set to this test's home, so all settings land below store_. An empty
  // catalogue means the mirror's own catalogue.
  ProgramRun run(const std::string& catalogue = "") {
    auto environment = current_environment();
    environment["HOME"] = home_.path();
    // The probe file named here is the one the complete-run test waits for.
    environment["KALMIRA_LAUNCHER_PROBE"] = probe_;
    ProgramRun result =
        run_program({PROVISIONING_DRIVER, catalogue.empty() ? server_->url("/v1/liberica/releases") : catalogue,
                     server_->url("/fallback"), server_->ca_file()},
                    environment, std::chrono::seconds(120));
    // The driver ends with 0 whatever the run did; anything else is a crash or a sanitizer's report.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result;
  }

  std::optional<Config> settings() const { return parse_config(read_text(store_ + "/kalmira-config.json")); }
  // The marker inside JRE-25 is what shows that a runtime was unpacked completely.
  bool marked() const { return exists(store_ + "/JRE-25/success-extracted-mark"); }

  // One error and nothing after it; gives its text.
  std::string single_error(const std::vector<Event>& events) {
    // The failure is recorded, and the early return keeps events.back() from running on an empty
    // list.
    EXPECT_FALSE(events.empty());
    if (events.empty()) return "";
    EXPECT_EQ(events.back().name, "error");
    // Only the last event may be an error, and no done may appear anywhere.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_NE(events[i].name, "error");
    for (const auto& event : events) EXPECT_NE(event.name, "done");
    // A payload that is not a string gives "", so the caller's text comparison fails visibly
    // instead of throwing.
    return events.back().payload.is_string() ? events.back().payload.get<std::string>() : "";
  }

  // Publishes the good package at its real path and checks that a second run in the same home
  // succeeds over whatever the failed run left.
  void expect_next_run_succeeds() {
    publish(json::array({release("/jre.tar.gz", package_size_)}));
    const ProgramRun again = run();
    expect_successful_sequence(parse_events(again.out));
    EXPECT_TRUE(marked());
  }

  TempDir home_;
  TempDir www_;
  // store_ and probe_ are built from home_, which is declared above them and therefore constructed
  // first.
  std::string store_ = settings_folder_below(home_.path());
  std::string probe_ = home_ / "launcher-probe";
  // java_ is initialised before SetUp runs, so make_package in SetUp already sees it.
  const std::string java_ = find_java();
  std::unique_ptr<HttpsFixture> server_;
  std::uint64_t package_size_ = 0;
};

TEST_F(Provisioning, CompleteRunEndsWithTheLauncherRunningFromTheNewRuntime) {
  if (java_.empty()) GTEST_SKIP() << "no java in JAVA_HOME or on the search path";
  // An earlier, longer package of the same name must be replaced, not appended to.
  make_folders(store_);
  // A stale file three times the package's size sits under the same name. The byte comparison
  // further down shows the download replaced it whole.
  write_text(store_ + "/test-jre.tar.gz", std::string(package_size_ * 3, 'x'));
  // The second entry points at a file the mirror lacks, so the run succeeds only by downloading
  // the first entry.
  publish(json::array({release("/jre.tar.gz", package_size_), release("/other.tar.gz", 1)}));

  const ProgramRun result = run();
  const auto events = parse_events(result.out);
  expect_successful_sequence(events);
  EXPECT_EQ(events.front().payload["total"], package_size_);

  const auto config = settings();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->java_version, "25.0.1+9");
  EXPECT_EQ(config->java_feature_version, 25u);
  EXPECT_TRUE(marked());
  EXPECT_EQ(read_text(store_ + "/test-jre.tar.gz"), read_text(www_ / "jre.tar.gz"));

  // The probe file is written by the launcher the run started, possibly after the driver has
  // exited, so the test polls for it.
  ASSERT_TRUE(wait_for_file(probe_, std::chrono::seconds(30)));
  const std::string probe = read_text(probe_);
  EXPECT_NE(probe.find("launcher.noJavaCheck=true\n"), std::string::npos) << probe;
  // The archive line must name the driver itself, the path passed to run_provisioning.
  EXPECT_NE(probe.find(std::string("archive=") + PROVISIONING_DRIVER + "\n"), std::string::npos) << probe;
}

TEST_F(Provisioning, UnreachableCatalogueFallsBackToTheFixedRelease) {
  if (java_.empty()) GTEST_SKIP() << "no java in JAVA_HOME or on the search path";
  // The fixed release is placed under the fallback base. Its file is a copy of the test package
  // under the fixed release's filename.
  const JavaRelease fallback = fallback_release("/fallback");
  std::filesystem::create_directories(www_ / "fallback/25+37");
  std::filesystem::copy_file(www_ / "jre.tar.gz", www_ / ("fallback/25+37/" + fallback.filename));

  // Nothing listens on port 1 of the loopback address, so the catalogue request fails and the run
  // falls back.
  const auto events = parse_events(run("https://127.0.0.1:1/v1/liberica/releases").out);
  expect_successful_sequence(events);
  ASSERT_EQ(events.front().name, "download-progress");
  // The total is the fixed release's announced size, not the copied file's size, which shows the
  // record came from the fallback.
  EXPECT_EQ(events.front().payload["total"], 117'540'219u);
  EXPECT_EQ(settings()->java_version, "25+37");
  EXPECT_TRUE(exists(store_ + "/" + fallback.filename));
  EXPECT_TRUE(marked());
}

TEST_F(Provisioning, PackageNotFoundLeavesTheNewRecordAndNoMarker) {
  // The mirror has no missing.tar.gz, so the download gets a 404.
  publish(json::array({release("/missing.tar.gz", 1000)}));
  const std::string error = single_error(parse_events(run().out));
  EXPECT_EQ(error, "HTTP status client error (404 Not Found) for url (" + server_->url("/missing.tar.gz") + ")");
  // The settings already name the new version even though the download failed.
  EXPECT_EQ(settings()->java_version, "25.0.1+9");
  EXPECT_FALSE(exists(store_ + "/test-jre.tar.gz"));
  EXPECT_FALSE(marked());
  expect_next_run_succeeds();
}

TEST_F(Provisioning, DroppedConnectionKeepsThePartialPackage) {
  publish(json::array({release("/drop.tar.gz", package_size_)}));
  const std::string error = single_error(parse_events(run().out));
  EXPECT_TRUE(error.ends_with(" for url (" + server_->url("/drop.tar.gz") + ")")) << error;
  // Exactly the 100 bytes sent before the cut are kept on disk.
  EXPECT_EQ(std::filesystem::file_size(store_ + "/test-jre.tar.gz"), 100u);
  EXPECT_FALSE(marked());
  expect_next_run_succeeds();
}

// A package that does not match the catalogue's SHA-1 fails the run with both digests before
// anything is unpacked: a runtime folder of an earlier run stays as it was, marker and all.
TEST_F(Provisioning, ChecksumMismatchFailsBeforeAnythingIsUnpacked) {
  const ProgramRun digest = run_program({"/usr/bin/sha1sum", www_ / "jre.tar.gz"}, current_environment());
  ASSERT_EQ(digest.exit_status, 0) << digest.err;
  // sha1sum prints the 40 hex digits first, followed by the file name.
  const std::string actual = digest.out.substr(0, 40);
  // An earlier runtime with its marker, which a failed check must leave untouched.
  make_folders(store_ + "/JRE-25");
  write_text(store_ + "/JRE-25/earlier", "an earlier runtime");
  write_text(store_ + "/JRE-25/success-extracted-mark", "");

  const std::string wrong = "0123456789abcdef0123456789abcdef01234567";
  json published = release("/jre.tar.gz", package_size_);
  published["sha1"] = wrong;
  publish(json::array({published}));
  const auto events = parse_events(run().out);
  EXPECT_EQ(single_error(events), "the downloaded package " + store_ +
                                      "/test-jre.tar.gz does not match its published checksum: expected SHA-1 " +
                                      wrong + ", got " + actual);
  // Every event before the error is download progress, so no extraction started.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].name, "download-progress");
  EXPECT_EQ(read_text(store_ + "/test-jre.tar.gz"), read_text(www_ / "jre.tar.gz"));
  EXPECT_TRUE(marked());
  // JRE-25 still holds exactly its two files: earlier and the marker.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_ + "/JRE-25"), {}), 2);

  // The rest needs a java, because a successful run starts the launcher.
  if (java_.empty()) return;
  published["sha1"] = actual;
  publish(json::array({published}));
  expect_successful_sequence(parse_events(run().out));
  EXPECT_TRUE(exists(store_ + "/JRE-25/bin/java"));
}

TEST_F(Provisioning, RuntimeWithoutJavaSendsRunningThenTheSystemText) {
  // A package without bin/java, so unpacking succeeds and starting the launcher fails.
  const auto size = make_package("nojava.tar.gz", {.with_java = false});
  publish(json::array({release("/nojava.tar.gz", size)}));
  const auto events = parse_events(run().out);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "running");
  EXPECT_EQ(single_error(events), "No such file or directory (os error 2)");
  // Unpacking completed before the start failed, so the marker is set.
  EXPECT_TRUE(marked());
}

TEST_F(Provisioning, HostileFileNameIsRefusedBeforeAnythingIsWritten) {
  make_folders(home_ / "outside");
  publish(json::array({release("/jre.tar.gz", package_size_, "../../../outside/evil.tar.gz")}));
  const auto events = parse_events(run().out);
  // The run ends with this one event, before any download progress.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(single_error(events),
            "Refusing the release file name \"../../../outside/evil.tar.gz\": it must be a plain file name inside "
            "the settings folder");
  // Not even the Library folder was created below home, and nothing reached outside.
  EXPECT_FALSE(exists(home_ / "Library"));
  EXPECT_TRUE(std::filesystem::is_empty(home_ / "outside"));
}

TEST_F(Provisioning, NoHomeFolderIsTheOnlyEvent) {
  // Switching to an unknown user id needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "running as a user without an account entry needs root";
  publish(json::array({release("/jre.tar.gz", package_size_)}));
  auto environment = current_environment();
  environment.erase("HOME");
  // A user id with no password-database entry.
  const ProgramRun result =
      run_program({"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", PROVISIONING_DRIVER,
                   server_->url("/v1/liberica/releases"), server_->url("/fallback"), server_->ca_file()},
                  environment);
  const auto events = parse_events(result.out);
  ASSERT_EQ(events.size(), 1u) << result.out << result.err;
  EXPECT_EQ(events[0].name, "error");
  EXPECT_EQ(events[0].payload, "Cannot find AppData directory");
}

// A run killed in the middle of unpacking over a complete runtime must not leave that runtime's
// marker behind: the next start would trust a half-written folder.
TEST_F(Provisioning, KilledWhileUnpackingLeavesNoMarkerAndTheNextRunSucceeds) {
  if (java_.empty()) GTEST_SKIP() << "no java in JAVA_HOME or on the search path";
  publish(json::array({release("/jre.tar.gz", package_size_)}));
  // A first complete run leaves a marked runtime that the next run unpacks over.
  expect_successful_sequence(parse_events(run().out));
  ASSERT_TRUE(marked());

  // 1500M of zeros makes unpacking slow enough to kill partway through.
  const auto big = make_package("big.tar.gz", {.zero_megabytes = 1500});
  publish(json::array({release("/big.tar.gz", big)}));

  // The driver is spawned directly instead of through run_program, so its output can be read while
  // it is still running.
  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe, and the child's copy of the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  const std::string catalogue = server_->url("/v1/liberica/releases"), fallback = server_->url("/fallback"),
                    ca = server_->ca_file();
  const std::string home = "HOME=" + home_.path();
  // A sanitizer's settings go along, so that a report before the kill ends the driver early.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  const std::string tsan_options = std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "");
  char* argv[] = {const_cast<char*>(PROVISIONING_DRIVER), const_cast<char*>(catalogue.c_str()),
                  const_cast<char*>(fallback.c_str()), const_cast<char*>(ca.c_str()), nullptr};
  // The child gets only HOME and TSAN_OPTIONS as its environment.
  char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(tsan_options.c_str()), nullptr};
  pid_t driver = 0;
  ASSERT_EQ(::posix_spawn(&driver, PROVISIONING_DRIVER, &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);

  // Kill it at the first unpacking event.
  std::string seen;
  char buffer[4096];
  // Reads until the first extract-progress appears. End of file or a read error stops the loop,
  // and the assertions below report it.
  while (seen.find("extract-progress") == std::string::npos) {
    const ssize_t count = ::read(out_pipe[0], buffer, sizeof buffer);
    if (count <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(count));
  }
  ::kill(driver, SIGKILL);
  ::close(out_pipe[0]);
  // waitpid reaps the killed child and gives its status.
  int status = 0;
  ::waitpid(driver, &status, 0);
  ASSERT_NE(seen.find("extract-progress"), std::string::npos) << seen;
  // A driver that exits normally before the kill would leave WIFSIGNALED false.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be interrupted";

  EXPECT_FALSE(marked());
  expect_next_run_succeeds();
}

// Disk full, on a small file system mounted over the settings folder.
TEST_F(Provisioning, FullDiskFailsWithTheSystemText) {
  // Mounts a 2 MB tmpfs over store_, and the mount is undone when disk goes out of scope.
  SmallFileSystem disk(store_, "2m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";

  // The package fits, its contents do not.
  const auto roomy = make_package("roomy.tar.gz", {.zero_megabytes = 8});
  // The packed package stays under 1 MiB and fits in 2 MB, while its 8M file does not.
  ASSERT_LT(roomy, 1u << 20);
  publish(json::array({release("/roomy.tar.gz", roomy)}));
  const std::string unpacking = single_error(parse_events(run().out));
  EXPECT_EQ(unpacking, "failed to unpack `jre-25-full/lib/modules` into `" + store_ + "/JRE-25/lib/modules`");
  EXPECT_FALSE(marked());

  // Now the package itself does not fit.
  std::filesystem::remove_all(store_ + "/JRE-25");
  // Clears the first run's leftovers so the whole 2 MB is free again.
  std::filesystem::remove(store_ + "/test-jre.tar.gz");
  // 3 << 20 is 3,145,728 raw bytes, more than the 2 MB file system can hold, and it is not packed.
  write_text(www_ / "big.bin", std::string(3 << 20, 'z'));
  publish(json::array({release("/big.bin", 3 << 20)}));
  EXPECT_EQ(single_error(parse_events(run().out)), "No space left on device (os error 28)");
  // The part written before the disk filled is kept.
  EXPECT_TRUE(std::filesystem::file_size(store_ + "/test-jre.tar.gz") > 0);
  EXPECT_FALSE(marked());
}

}  // namespace
}  // namespace kalmira
