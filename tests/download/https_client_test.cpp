/*
 * Runs `HttpsResponse` against a local TLS fixture server that serves routes from a JSON
 * description and logs every request it gets. The tests check the headers sent, proxy variables,
 * body delivery, status and redirect handling, refusal of unverified or non-HTTPS links, and idle
 * timeouts. A body is taken either by pulling it with `read` into a caller buffer or by pushing it
 * through `receive_body` to a callback, and `kBodyWays` runs the failure cases both ways. Every
 * transfer failure is expected to end with " for url (<link>)", except a consumer's own error and
 * an unreadable CA file.
 */
#include "download/https_client.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "support/https_fixture.hpp"
#include "support/test_support.hpp"

namespace kalmira {
namespace {

using nlohmann::json;
using testing::HttpsFixture;

// The byte the fixture's generated bodies hold at `offset`.
std::byte pattern_at(std::size_t offset) { return static_cast<std::byte>(((offset % 65536) * 7 + 13) % 256); }

// Adds the fixture's CA file so certificate verification succeeds. The 30-second default idle
// limit only matters in the stall tests, which pass a shorter one.
HttpsOptions trusting(const HttpsFixture& server, std::chrono::milliseconds idle = std::chrono::seconds(30)) {
  return HttpsOptions{.extra_ca_file = server.ca_file(), .idle_limit = idle};
}

// Reads the whole body with a buffer of `buffer_size`, checking that no read gives more than one piece.
Result<std::string> read_all(HttpsResponse& response, std::size_t buffer_size = 65536) {
  std::vector<std::byte> buffer(buffer_size);
  std::string body;
  // The read cap turns a body that never reports its end into a test failure instead of a hang.
  for (int reads = 0; reads < 1'000'000; ++reads) {
    auto count = response.read(buffer);
    if (!count) return fail(count.error());
    // A count of zero marks the end of the body. Any failure is returned as it is.
    if (*count == 0) return body;
    // Even with a 65,536-byte buffer, a single read must not return more than one piece.
    EXPECT_LE(*count, kBodyPieceSize);
    body.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  return fail("endless body");
}

// Takes the whole body through receive_body, checking that no piece is empty or larger than 8,192 bytes.
Result<std::string> receive_all(HttpsResponse& response) {
  std::string body;
  // Returning an empty `Status` lets the transfer go on. A failed one stops it, as
  // `AFailingConsumerEndsTheTransferWithItsOwnMessage` shows.
  auto received = response.receive_body([&](std::span<const std::byte> piece) -> Status {
    EXPECT_GT(piece.size(), 0u);
    EXPECT_LE(piece.size(), kBodyPieceSize);
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  });
  if (!received) return fail(received.error());
  return body;
}

// The two ways of taking a body: pulled into the caller's buffer, or pushed to the caller.
struct BodyWay {
  const char* name;
  std::function<Result<std::string>(HttpsResponse&)> take;
};
const BodyWay kBodyWays[] = {
    {"read", [](HttpsResponse& response) { return read_all(response); }},
    {"receive_body", receive_all},
};

// The suffix that transfer failures are expected to end with.
std::string ends_for_url(const std::string& link) { return " for url (" + link + ")"; }

TEST(HttpsClient, SendsNoHeaderOrUserAgentOfItsOwn) {
  HttpsFixture server(R"({"/plain": {"body": "hello"}})");
  auto response = HttpsResponse::get(server.url("/plain"), trusting(server));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(read_all(*response), "hello");

  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 1u);
  const json request = json::parse(log[0]);
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["path"], "/plain");
  // This is the exact list in order, so any added header, such as a user agent, fails the
  // comparison.
  const json expected = json::array(
      {json::array({"Host", "127.0.0.1:" + std::to_string(server.port())}), json::array({"Accept", "*/*"})});
  EXPECT_EQ(request["headers"], expected);
}

// The client honours the proxy variables of the environment, as its manual page says: https_proxy
// sends the request through that proxy's tunnel, and a host listed in no_proxy is reached directly.
TEST(HttpsClient, HonoursHttpsProxyAndNoProxy) {
  HttpsFixture server(R"({"/plain": {"body": "hello"}})");
  testing::ConnectProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* no_proxy;
    std::vector<std::string> tunnels;  // those asked for by this case
  };
  // With no `no_proxy` the request goes through one tunnel to the server's host and port. A bare
  // host, or a host inside a comma-separated list, means a direct connection with no tunnel.
  const Case cases[] = {{nullptr, {target}}, {"127.0.0.1", {}}, {"example.org,127.0.0.1", {}}};
  // The proxy's tunnel list grows across cases. `before` marks where this case's entries start, so
  // only its own tunnels are compared.
  std::size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no_proxy == nullptr ? "no no_proxy" : c.no_proxy);
    testing::ScopedEnv https_proxy("https_proxy", proxy.url());
    // The other spellings are unset so that only the lowercase `https_proxy` decides the route.
    testing::ScopedEnv upper_https_proxy("HTTPS_PROXY", std::nullopt);
    testing::ScopedEnv all_proxy("ALL_PROXY", std::nullopt);
    testing::ScopedEnv lower_all_proxy("all_proxy", std::nullopt);
    testing::ScopedEnv no_proxy("no_proxy",
                                c.no_proxy == nullptr ? std::nullopt : std::optional<std::string>(c.no_proxy));
    testing::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
    auto response = HttpsResponse::get(server.url("/plain"), trusting(server));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(read_all(*response), "hello");
    const auto tunnels = proxy.tunnels();
    EXPECT_EQ(std::vector<std::string>(tunnels.begin() + static_cast<std::ptrdiff_t>(before), tunnels.end()),
              c.tunnels);
    before = tunnels.size();
  }
  // Tunnelled or direct, each case's request reaches the server once, giving three logged
  // requests.
  EXPECT_EQ(server.request_log().size(), std::size(cases));
}

TEST(HttpsClient, BodiesArriveWholeInPiecesOfAtMost8192Bytes) {
  HttpsFixture server(R"({
    "/big": {"generate": 300000},
    "/chunked": {"generate": 70000, "length": "chunked", "chunk": 9000},
    "/until-close": {"generate": 50000, "length": "none"},
    "/empty": {"body": ""}
  })");
  struct Case {
    const char* path;
    std::size_t size;
    std::size_t buffer;
  };
  // A 1,000-byte buffer is smaller than a piece, which checks that the leftover bytes of a piece
  // are handed out by later reads.
  const Case cases[] = {
      {"/big", 300000, 65536},   {"/big", 300000, 1000},  // smaller than a piece: the rest waits for the next read
      {"/chunked", 70000, 8192}, {"/until-close", 50000, 8192}, {"/empty", 0, 8192},
  };
  for (const auto& c : cases) {
    // Each case runs both ways against a fresh response.
    for (const bool pushed : {false, true}) {
      SCOPED_TRACE(pushed ? "receive_body" : "read");
      auto response = HttpsResponse::get(server.url(c.path), trusting(server));
      ASSERT_TRUE(response) << c.path << ": " << response.error();
      const auto body = pushed ? receive_all(*response) : read_all(*response, c.buffer);
      ASSERT_TRUE(body) << c.path << ": " << body.error();
      ASSERT_EQ(body->size(), c.size) << c.path;
      for (std::size_t i = 0; i < body->size(); ++i) {
        // Comparing each offset against `pattern_at` catches lost, repeated or reordered pieces.
        // For example, offset 0 holds 13, offset 1 holds 20, and offset 65,536 holds 13 again.
        ASSERT_EQ(static_cast<std::byte>((*body)[i]), pattern_at(i)) << c.path << " at " << i;
      }
      // Reading again after the end still succeeds, even with an empty buffer.
      auto again = response->read(std::span<std::byte>());
      EXPECT_TRUE(again);
    }
  }
}

TEST(HttpsClient, AFailingConsumerEndsTheTransferWithItsOwnMessage) {
  HttpsFixture server(R"({"/big": {"generate": 1000000}})");
  auto response = HttpsResponse::get(server.url("/big"), trusting(server));
  ASSERT_TRUE(response) << response.error();
  std::size_t pieces = 0;
  const auto received = response->receive_body([&](std::span<const std::byte>) -> Status {
    // On the third piece the consumer fails. Its message must come back unchanged, with no url
    // suffix, and no fourth piece may be delivered.
    if (++pieces == 3) return fail("No space left on device (os error 28)");
    return {};
  });
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), "No space left on device (os error 28)");
  EXPECT_EQ(pieces, 3u);
  std::byte piece[16];
  // After the consumer fails, the response stays failed, so a later pull also fails.
  EXPECT_FALSE(response->read(piece));
}

TEST(HttpsClient, FixtureServesFilesFromAFolder) {
  testing::TempDir root;
  testing::make_folders(root / "pkg");
  std::string content;
  // The bytes cycle through 0..250, so this body differs from the generated pattern.
  for (int i = 0; i < 30000; ++i) content.push_back(static_cast<char>(i % 251));
  testing::write_text(root / "pkg/package.tar.gz", content);
  HttpsFixture server("{}", root.path());

  auto response = HttpsResponse::get(server.url("/pkg/package.tar.gz"), trusting(server));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(read_all(*response), content);
  // A file absent from the folder makes `get` itself fail.
  EXPECT_FALSE(HttpsResponse::get(server.url("/pkg/other.tar.gz"), trusting(server)));
}

TEST(HttpsClient, StatusesAndRedirects) {
  json routes = {
      {"/missing", {{"status", 404}, {"body", "gone"}}},
      {"/busy", {{"status", 503}, {"body", "[]"}}},
      {"/odd", {{"status", 599}}},
      {"/teapot", {{"status", 418}}},
      {"/no-content", {{"status", 204}}},
      {"/found-nowhere", {{"status", 302}, {"body", "no location"}}},
      {"/to-plain", {{"redirect", "http://127.0.0.1:1/x"}}},
      {"/to-ftp", {{"redirect", "ftp://127.0.0.1:1/x"}}},
      {"/loop", {{"redirect", "/loop"}}},
      {"/r10", {{"body", "arrived"}}},
  };
  // `/r0` to `/r9` each redirect to the next, and `/r10` answers, which makes ten hops from `/r0`.
  for (int i = 0; i < 10; ++i) routes["/r" + std::to_string(i)] = {{"redirect", "/r" + std::to_string(i + 1)}};
  routes["/r-1"] = {{"redirect", "https://127.0.0.1:{port}/r0"}};  // 11 hops
  HttpsFixture server(routes.dump());

  struct Case {
    std::string path;
    long status;          // when accepted
    std::string failure;  // exact, or a part followed by the url ending
    bool exact;
  };
  // 4xx and 5xx statuses fail with an exact message that includes the reason phrase, and an
  // unknown code such as 599 is called "Unknown Status". A 204, or a 302 with no location, is
  // still returned as a response.
  const Case cases[] = {
      {"/missing", 0, "HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")", true},
      {"/busy", 0, "HTTP status server error (503 Service Unavailable) for url (" + server.url("/busy") + ")", true},
      {"/odd", 0, "HTTP status server error (599 Unknown Status) for url (" + server.url("/odd") + ")", true},
      {"/teapot", 0, "HTTP status client error (418 I'm a teapot) for url (" + server.url("/teapot") + ")", true},
      {"/no-content", 204, "", false},
      {"/found-nowhere", 302, "", false},
      {"/r0", 200, "", false},  // 10 redirects are followed
      {"/r-1", 0, "Maximum (10) redirects followed", false},
      {"/loop", 0, "Maximum (10) redirects followed", false},
      {"/to-plain", 0, "Protocol \"http\" not supported", false},
      {"/to-ftp", 0, "Protocol \"ftp\" not supported", false},
  };
  for (const auto& c : cases) {
    const std::string link = server.url(c.path);
    auto response = HttpsResponse::get(link, trusting(server));
    // An empty failure text means the response is expected to be accepted. Otherwise `exact`
    // chooses between full equality and a partial match plus the url ending.
    if (c.failure.empty()) {
      ASSERT_TRUE(response) << c.path << ": " << response.error();
      EXPECT_EQ(response->status(), c.status) << c.path;
      EXPECT_TRUE(read_all(*response)) << c.path;
    } else if (c.exact) {
      ASSERT_FALSE(response) << c.path;
      EXPECT_EQ(response.error(), c.failure);
    } else {
      ASSERT_FALSE(response) << c.path;
      EXPECT_NE(response.error().find(c.failure), std::string::npos) << response.error();
      EXPECT_TRUE(response.error().ends_with(ends_for_url(link))) << response.error();
    }
  }
}

TEST(HttpsClient, RefusesWhatIsNotVerifiedHttps) {
  HttpsFixture server(R"({"/plain": {"body": "hello"}})");
  struct Case {
    const char* name;
    std::string link;
    HttpsOptions options;
    std::string failure;
  };
  // A plain HTTP link, a server whose certificate is unknown because no CA file is given, and a
  // closed port must each fail before any request is logged.
  const Case cases[] = {
      {"plain HTTP link", "http://127.0.0.1:" + std::to_string(server.port()) + "/plain", trusting(server),
       "Protocol \"http\" not supported"},
      {"unknown authority", server.url("/plain"), HttpsOptions{}, "certificate"},
      {"no connection", "https://127.0.0.1:1/plain", trusting(server), "127.0.0.1"},
  };
  for (const auto& c : cases) {
    auto response = HttpsResponse::get(c.link, c.options);
    ASSERT_FALSE(response) << c.name;
    EXPECT_NE(response.error().find(c.failure), std::string::npos) << c.name << ": " << response.error();
    EXPECT_TRUE(response.error().ends_with(ends_for_url(c.link))) << c.name << ": " << response.error();
  }
  // Nothing reached the server over plain HTTP or without trust in its certificate.
  EXPECT_TRUE(server.request_log().empty());

  // An unreadable CA file fails with the system text and no url suffix.
  auto missing = HttpsResponse::get(server.url("/plain"), HttpsOptions{.extra_ca_file = "/nonexistent/ca.pem"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot read the trusted CA file /nonexistent/ca.pem: No such file or directory (os error 2)");
}

TEST(HttpsClient, BreaksAndStallsFailButSlowProgressDoesNot) {
  HttpsFixture server(R"({
    "/drop": {"generate": 100000, "drop_after": 20000, "chunk": 20000},
    "/stall-body": {"generate": 100000, "stall_after": 10000, "chunk": 10000, "stall": 30},
    "/stall-head": {"body": "late", "delay_head": 30},
    "/trickle": {"generate": 60, "chunk": 10, "interval": 0.4}
  })");
  // The fixture stalls for 30 seconds, far past this one-second idle limit.
  const auto idle = std::chrono::milliseconds(1000);

  for (const auto& way : kBodyWays) {
    SCOPED_TRACE(way.name);
    // Body that breaks off: the bytes before the break arrive, then the failure.
    {
      // The server drops the connection after 20,000 bytes. However the body is taken, the failure
      // ends with the url.
      auto response = HttpsResponse::get(server.url("/drop"), trusting(server, idle));
      ASSERT_TRUE(response) << response.error();
      const auto body = way.take(*response);
      ASSERT_FALSE(body);
      EXPECT_TRUE(body.error().ends_with(ends_for_url(server.url("/drop")))) << body.error();
    }
    // Body that stalls.
    {
      auto response = HttpsResponse::get(server.url("/stall-body"), trusting(server, idle));
      ASSERT_TRUE(response) << response.error();
      const auto body = way.take(*response);
      ASSERT_FALSE(body);
      // The timeout text states the idle limit in seconds.
      EXPECT_EQ(body.error(),
                "Timeout was reached: nothing received for 1 second for url (" + server.url("/stall-body") + ")");
      // The failure stays.
      std::byte piece[16];
      // Once a stall has failed the body, further reads keep failing.
      EXPECT_FALSE(response->read(piece));
    }
    // Pieces 0.4 s apart for longer than the idle limit in total: no failure, the limit is per wait.
    {
      // Sixty bytes in 10-byte chunks 0.4 s apart take about 2.4 s in total, beyond the one-second
      // limit. No single wait exceeds it, so the body completes.
      auto response = HttpsResponse::get(server.url("/trickle"), trusting(server, idle));
      ASSERT_TRUE(response) << response.error();
      const auto body = way.take(*response);
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(body->size(), 60u);
    }
  }
  // Head that never comes.
  {
    // A head held back for 30 seconds makes `get` fail with the same timeout text before any body
    // exists.
    auto response = HttpsResponse::get(server.url("/stall-head"), trusting(server, idle));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(),
              "Timeout was reached: nothing received for 1 second for url (" + server.url("/stall-head") + ")");
  }
}

}  // namespace
}  // namespace kalmira
