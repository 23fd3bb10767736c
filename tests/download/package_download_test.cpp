#include "download/package_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "download/sha1.hpp"
#include "download/trailing_sha1.hpp"
#include "support/https_fixture.hpp"
#include "support/recording_sink.hpp"

namespace kalmira {
namespace {

using nlohmann::json;
using testing::HttpsFixture;
using testing::RecordingSink;
using testing::TempDir;

constexpr std::uint64_t kFallbackTotal = 117'540'219;

// The bytes of a generated body of the fixture.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i % 65536) * 7 + 13) % 256);
  return bytes;
}

// A clock that moves on by `step` at every reading, so that the pacing of events is decided by the
// number of pieces and not by how fast this machine happens to be.
MonotonicClock stepping_clock(std::chrono::milliseconds step) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::seconds(100));
  return [now, step] { return *now += step; };
}

std::vector<std::uint64_t> downloaded_values(const RecordingSink& sink, std::uint64_t total) {
  std::vector<std::uint64_t> values;
  for (const auto& payload : sink.payloads("download-progress")) {
    const json parsed = json::parse(payload);
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed["total"], total);
    EXPECT_EQ(payload, progress_payload("downloaded", parsed["downloaded"].get<std::uint64_t>(), total));
    values.push_back(parsed["downloaded"].get<std::uint64_t>());
  }
  return values;
}

TEST(PackageDownload, BodiesAndTheirEvents) {
  const std::string small(20000, 'x');
  HttpsFixture server(json{
      {"/empty", {{"body", ""}}},
      {"/fast", {{"generate", 20000}}},
      {"/slow", {{"generate", 3000}, {"chunk", 1000}, {"interval", 0.5}}},
      {"/announced-short", {{"generate", 20000}, {"length", "none"}}},
      {"/big", {{"generate", 1000000}}},
  }
                          .dump());

  struct Case {
    const char* path;
    std::uint64_t total;
    std::chrono::milliseconds step;  // clock advance per piece
    std::size_t size;
    std::function<void(const std::vector<std::uint64_t>&)> check_events;
  };
  const Case cases[] = {
      {"/empty", kFallbackTotal, std::chrono::milliseconds(1000), 0,
       [](const auto& values) { EXPECT_TRUE(values.empty()); }},
      // Pieces within 300 ms: one event, after the first piece, and none with the final count.
      {"/fast", kFallbackTotal, std::chrono::milliseconds(100), 20000,
       [](const auto& values) {
         ASSERT_EQ(values.size(), 1u);
         EXPECT_GT(values[0], 0u);
         EXPECT_LE(values[0], kBodyPieceSize);
       }},
      // Pieces 500 ms apart: one event each.
      {"/slow", kFallbackTotal, std::chrono::milliseconds(500), 3000,
       [](const auto& values) {
         EXPECT_EQ(values, (std::vector<std::uint64_t>{1000, 2000, 3000}));
       }},
      // More bytes than the release's size: the count grows past the total without failure.
      {"/announced-short", 100, std::chrono::milliseconds(301), 20000,
       [](const auto& values) {
         ASSERT_FALSE(values.empty());
         EXPECT_GT(values.back(), 100u);
         EXPECT_EQ(values.back(), 20000u);
       }},
      // At most one event per 301 ms, however many pieces.
      {"/big", kFallbackTotal, std::chrono::milliseconds(100), 1000000,
       [](const auto& values) {
         ASSERT_GE(values.size(), 1u);
         for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir folder;
    const std::string target = folder / "package.tar.gz";
    RecordingSink sink;
    const auto done =
        download_package(server.url(c.path), target, c.total, sink, HttpsOptions{.extra_ca_file = server.ca_file()},
                         std::nullopt, stepping_clock(c.step));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(testing::read_text(target), pattern(c.size));
    EXPECT_EQ(sink.size(), sink.payloads("download-progress").size());  // no other event
    c.check_events(downloaded_values(sink, c.total));
  }
}

TEST(PackageDownload, FailuresBeforeTheBodyLeaveTheTargetUntouched) {
  HttpsFixture server(json{
      {"/missing", {{"status", 404}, {"body", "not here"}}},
      {"/busy", {{"status", 503}, {"body", "later"}}},
      {"/to-plain", {{"redirect", "http://127.0.0.1:{port}/fast"}}},
      {"/fast", {{"generate", 100}}},
  }
                          .dump());
  struct Case {
    std::string link;
    std::string failure;  // exact, or empty to check only the url ending
  };
  const Case cases[] = {
      {server.url("/missing"), "HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")"},
      {server.url("/busy"), "HTTP status server error (503 Service Unavailable) for url (" + server.url("/busy") + ")"},
      {server.url("/to-plain"), ""},
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/fast", ""},
      {"https://127.0.0.1:1/package.tar.gz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir folder;
    const std::string earlier = folder / "earlier.tar.gz";
    testing::write_text(earlier, "an earlier run's package");
    const std::string fresh = folder / "fresh.tar.gz";
    for (const auto& target : {earlier, fresh}) {
      RecordingSink sink;
      const auto done =
          download_package(c.link, target, kFallbackTotal, sink, HttpsOptions{.extra_ca_file = server.ca_file()});
      ASSERT_FALSE(done);
      if (!c.failure.empty()) {
        EXPECT_EQ(done.error(), c.failure);
      }
      EXPECT_TRUE(done.error().ends_with(" for url (" + c.link + ")")) << done.error();
      EXPECT_EQ(sink.size(), 0u);
    }
    EXPECT_EQ(testing::read_text(earlier), "an earlier run's package");
    EXPECT_FALSE(testing::exists(fresh));
  }
  // Only the three HTTPS links reached the server (once per target); nothing went over plain HTTP.
  EXPECT_EQ(server.request_log().size(), 2u * 3u);
}

TEST(PackageDownload, TargetThatCannotBeCreated) {
  HttpsFixture server(R"({"/fast": {"generate": 100}})");
  TempDir folder;
  RecordingSink sink;
  const auto done = download_package(server.url("/fast"), folder / "missing/package.tar.gz", kFallbackTotal, sink,
                                     HttpsOptions{.extra_ca_file = server.ca_file()});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "No such file or directory (os error 2)");
}

// The SHA-1 threads of this process, as the system lists them.
std::size_t hash_threads() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (testing::read_text(task.path() / "comm") == std::string(TrailingSha1::kThreadName) + "\n") ++count;
  }
  return count;
}

// The same once none is left, or after a while: a joined thread may stay listed for a moment.
std::size_t hash_threads_left() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t count = hash_threads();
  while (count != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = hash_threads();
  }
  return count;
}

TEST(PackageDownload, PublishedChecksumIsEnforced) {
  // The digest is taken behind the writer in batches; bodies around and across them, slow and fast.
  constexpr std::size_t kLarge = (3 << 20) + 12345;
  HttpsFixture server(json{
      {"/empty", {{"body", ""}}},
      {"/small", {{"generate", 50000}}},
      {"/large", {{"generate", kLarge}}},
      {"/slow", {{"generate", 40000}, {"chunk", 10000}, {"interval", 0.05}}},
  }
                          .dump());
  const std::string wrong = "0000000000000000000000000000000000000000";
  struct Case {
    const char* path;
    std::size_t size;
    std::optional<std::string> expected;  // nullopt: none; empty: the body's own digest
  };
  const Case cases[] = {
      {"/small", 50000, std::nullopt},
      {"/small", 50000, ""},
      {"/small", 50000, wrong},
      {"/empty", 0, ""},
      {"/empty", 0, wrong},
      {"/large", kLarge, ""},
      {"/large", kLarge, wrong},
      {"/slow", 40000, ""},
      {"/slow", 40000, wrong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.expected.value_or("none"));
    const std::string body = pattern(c.size);
    const std::string digest = sha1_hex(body).value();
    const std::optional<std::string> expected = c.expected && c.expected->empty() ? std::optional(digest) : c.expected;
    TempDir folder;
    const std::string target = folder / "package.tar.gz";
    RecordingSink sink;
    const auto done = download_package(server.url(c.path), target, c.size, sink,
                                       HttpsOptions{.extra_ca_file = server.ca_file()}, expected);
    EXPECT_EQ(testing::read_text(target), body);
    if (!expected || *expected == digest) {
      EXPECT_TRUE(done) << done.error();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "the downloaded package " + target +
                                  " does not match its published checksum: expected SHA-1 " + *expected + ", got " +
                                  digest);
    }
    EXPECT_EQ(hash_threads_left(), 0u);
  }
}

// Counts the SHA-1 threads at each event, that is while the transfer runs.
class HashThreadWatch final : public EventSink {
 public:
  Status emit(std::string_view name, std::string) override {
    if (name == "download-progress") ++progress_events;
    seen = std::max(seen, hash_threads());
    return {};
  }
  std::size_t progress_events = 0;
  std::size_t seen = 0;
};

// A transfer that fails during the body ends with the transfer's own text and keeps what was
// written over the earlier file; with a checksum, the hash ran during the transfer (across its
// batches) and leaves no thread behind.
TEST(PackageDownload, FailuresDuringTheBodyKeepWhatWasWritten) {
  HttpsFixture server(json{
      {"/drop", {{"generate", 3000000}, {"drop_after", 2500000}, {"chunk", 100000}}},
      {"/stall", {{"generate", 3000000}, {"stall_after", 1500000}, {"chunk", 100000}, {"stall", 30}}},
  }
                          .dump());
  const std::string digest = sha1_hex(pattern(3000000)).value();
  struct Case {
    const char* path;
    std::size_t kept;
  };
  for (const bool checked : {false, true}) {
    for (const Case c : {Case{"/drop", 2500000}, Case{"/stall", 1500000}}) {
      SCOPED_TRACE(std::string(c.path) + (checked ? " with a checksum" : ""));
      TempDir folder;
      const std::string target = folder / "package.tar.gz";
      testing::write_text(target, "an earlier run's package");
      HashThreadWatch sink;
      // Long enough for a handshake on a loaded machine under ThreadSanitizer, well short of the stall.
      const auto done =
          download_package(server.url(c.path), target, kFallbackTotal, sink,
                           HttpsOptions{.extra_ca_file = server.ca_file(), .idle_limit = std::chrono::seconds(4)},
                           checked ? std::optional(digest) : std::nullopt);
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().ends_with(" for url (" + server.url(c.path) + ")")) << done.error();
      EXPECT_EQ(testing::read_text(target), pattern(c.kept));
      EXPECT_GT(sink.progress_events, 0u);
      EXPECT_EQ(sink.seen, checked ? 1u : 0u);
      EXPECT_EQ(hash_threads_left(), 0u);
    }
  }
}

TEST(PackageDownload, FullDiskFailsWithTheSystemTextAndKeepsThePartialFile) {
  TempDir folder;
  testing::SmallFileSystem disk(folder / "small", "64k");
  if (!disk.mounted())
    GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN); the full-disk case is not run";

  HttpsFixture server(R"({"/big": {"generate": 1000000}})");
  const std::string target = folder / "small/package.tar.gz";
  RecordingSink sink;
  const auto done = download_package(server.url("/big"), target, kFallbackTotal, sink,
                                     HttpsOptions{.extra_ca_file = server.ca_file()});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "No space left on device (os error 28)");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_GT(info.st_size, 0);
  EXPECT_LE(info.st_size, 64 * 1024);
  EXPECT_EQ(testing::read_text(target), pattern(static_cast<std::size_t>(info.st_size)));
}

}  // namespace
}  // namespace kalmira
