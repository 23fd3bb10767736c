/*
 * Tests the release lookup: catalogue_query builds the query from platform values, and
 * fallback_release builds a fixed release under a base URL. query_catalogue asks the catalogue
 * over HTTPS and gives the reason an answer is unusable, and find_release returns the catalogue's
 * first release or else the fallback. HttpsFixture serves routes described in JSON over HTTPS,
 * trusted through its CA file, and logs each request as JSON. One server carries every case of the
 * table, each under its own path prefix.
 */
#include "download/release_lookup.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "support/https_fixture.hpp"

namespace kalmira {
namespace {

using nlohmann::json;
using testing::HttpsFixture;

// A base set here so that fallback results can be compared exactly, which the build's base would
// not allow.
constexpr const char* kFallbackBase = "https://fallback.test/bell-sw/Liberica/releases/download";

// The same record as first_release(), as JSON.
const json kFirst = {{"downloadUrl", "https://example.test/a.tar.gz"},
                     {"featureVersion", 25},
                     {"packageType", "tar.gz"},
                     {"version", "25+37"},
                     {"filename", "a.tar.gz"},
                     {"size", 117540219}};
// A newer version, placed second to show that order, not version, decides.
const json kNewer = {{"downloadUrl", "https://example.test/b.tar.gz"},
                     {"featureVersion", 25},
                     {"packageType", "tar.gz"},
                     {"version", "25.0.2+12"},
                     {"filename", "b.tar.gz"},
                     {"size", 117600000}};

JavaRelease first_release() {
  return JavaRelease{"https://example.test/a.tar.gz", 25, "tar.gz", "25+37", "a.tar.gz", 117540219, std::nullopt};
}

// Works on a copy; a discarded value removes the key and any other value sets or replaces it.
json with(json record, const std::string& key, json value) {
  if (value.is_discarded()) {
    record.erase(key);
  } else {
    record[key] = std::move(value);
  }
  return record;
}

// Empty on success, so it can be printed either way.
std::string reason(const Result<JavaRelease>& lookup) { return lookup ? "" : lookup.error(); }

// Points at the test server, trusts its CA file and uses kFallbackBase, so each lookup in these
// tests goes through these endpoints.
Endpoints endpoints_for(const std::string& catalogue_url, const std::string& ca_file) {
  return Endpoints{.catalogue_url = catalogue_url,
                   .fallback_base_url = kFallbackBase,
                   .https = HttpsOptions{.extra_ca_file = ca_file, .idle_limit = std::chrono::seconds(5)}};
}

TEST(ReleaseLookup, FallbackReleaseIsBuiltFromThePlatformValues) {
  const std::string filename = "bellsoft-jre25+37-" + std::string(kPlatform.os) + "-" + std::string(kPlatform.arch) +
                               "-full." + std::string(kPlatform.package_type);
  // The build's own base is not known here, so only the scheme and the tail are checked.
  const JavaRelease fallback = fallback_release(build::kFallbackBaseUrl);
  EXPECT_TRUE(fallback.downloadUrl.starts_with("https://"));
  EXPECT_TRUE(fallback.downloadUrl.ends_with("/bell-sw/Liberica/releases/download/25+37/" + filename))
      << fallback.downloadUrl;
  EXPECT_EQ(fallback.featureVersion, 25u);
  EXPECT_EQ(fallback.packageType, "tar.gz");
  EXPECT_EQ(fallback.version, "25+37");
  EXPECT_EQ(fallback.filename, filename);
  EXPECT_EQ(fallback.size, 117540219u);
  EXPECT_FALSE(fallback.sha1);

  const PlatformValues mac_arm{"macos", "aarch64", "tar.gz"};
  // With explicit platform values the URL is exact: base, then /25+37/, then
  // bellsoft-jre25+37-<os>-<arch>-full.<package type>.
  EXPECT_EQ(fallback_release("https://h", mac_arm).downloadUrl,
            "https://h/25+37/bellsoft-jre25+37-macos-aarch64-full.tar.gz");
  // Member order is fixed, and the request-path check in the next test relies on it too.
  EXPECT_EQ(catalogue_query(mac_arm),
            "version-modifier=latest&version-feature=25&bitness=64&os=macos&arch=aarch64&package-type=tar.gz&"
            "bundle-type=jre-full");
}

TEST(ReleaseLookup, AsksTheCatalogueWithTheFixedQueryAndNoHeadersOfItsOwn) {
  // The fixture is given a JSON map from path to route; this route answers with a one-element
  // array.
  HttpsFixture server(json{{"/v1/liberica/releases", {{"body", json::array({kFirst}).dump()}}}}.dump());
  const auto release = find_release(endpoints_for(server.url("/v1/liberica/releases"), server.ca_file()));
  EXPECT_EQ(release, first_release());

  const auto log = server.request_log();
  // Exactly one request reaches the server for one lookup.
  ASSERT_EQ(log.size(), 1u);
  const json request = json::parse(log[0]);
  EXPECT_EQ(request["path"], "/v1/liberica/releases?version-modifier=latest&version-feature=25&bitness=64&os=" +
                                 std::string(kPlatform.os) + "&arch=" + std::string(kPlatform.arch) +
                                 "&package-type=tar.gz&bundle-type=jre-full");
  EXPECT_EQ(request["headers"].size(), 2u) << request["headers"];  // Host and Accept: */*
}

TEST(ReleaseLookup, AnswersAndTheirRelease) {
  JavaRelease with_sha1 = first_release();
  with_sha1.sha1 = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
  // A discarded value, which with() takes as "remove this key".
  const json nothing = json(json::value_t::discarded);

  struct Case {
    const char* name;
    json route;
    std::optional<JavaRelease> used;  // none: the fallback
    const char* reason = "";          // why the catalogue's answer was not used
  };
  // A 404 or 503 falls back even with a usable body, and so do a plain-HTTP redirect and a
  // connection cut after a complete array but before the trailing spaces. The size 1.5e8 case
  // inserts raw text, since dumping a number through nlohmann::json would not keep that spelling.
  const Case cases[] = {
      {"one release", {{"body", json::array({kFirst}).dump()}}, first_release()},
      {"first of two, though the second is newer", {{"body", json::array({kFirst, kNewer}).dump()}}, first_release()},
      {"extra members are ignored",
       {{"body", json::array({with(with(with(kFirst, "sha256", "00ff"), "releaseDate", "2025-09-16"), "links",
                                   {{"a", {1, 2, {{"b", nullptr}}}}})})
                     .dump()}},
       first_release()},
      {"published checksum is kept",
       {{"body", json::array({with(kFirst, "sha1", "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12")}).dump()}},
       with_sha1},
      {"malformed checksum is ignored", {{"body", json::array({with(kFirst, "sha1", 42)}).dump()}}, first_release()},
      {"chunked body", {{"body", json::array({kFirst}).dump()}, {"length", "chunked"}, {"chunk", 7}}, first_release()},
      {"redirect within HTTPS", {{"redirect", "/v1/moved"}}, first_release()},
      {"empty array", {{"body", "[]"}}, std::nullopt, "No releases found"},
      {"status 404 with a usable body",
       {{"status", 404}, {"body", json::array({kFirst}).dump()}},
       std::nullopt,
       "HTTP status client error (404 Not Found) for url ("},
      {"status 503 with a usable body",
       {{"status", 503}, {"body", json::array({kFirst}).dump()}},
       std::nullopt,
       "HTTP status server error (503 Service Unavailable) for url ("},
      {"object at the top level",
       {{"body", R"({"message":"rate limited"})"}},
       std::nullopt,
       "expected an array of records"},
      {"second element lacks size",
       {{"body", json::array({kFirst, with(kNewer, "size", nothing)}).dump()}},
       std::nullopt,
       "missing field `size`"},
      {"featureVersion as a string",
       {{"body", json::array({with(kFirst, "featureVersion", "25")}).dump()}},
       std::nullopt,
       "field `featureVersion`"},
      {"size 1.5e8",
       {{"body", "[" + with(kFirst, "size", nothing).dump().insert(1, R"("size":1.5e8,)") + "]"}},
       std::nullopt,
       "field `size`"},
      {"valid JSON followed by other text",
       {{"body", json::array({kFirst}).dump() + "\nthanks"}},
       std::nullopt,
       "expected end of input"},
      {"valid JSON followed by a NUL byte and text",
       {{"body", json::array({kFirst}).dump() + std::string("\0thanks", 7)}},
       std::nullopt,
       "expected end of input"},
      {"extra members hold an overflowing number and a lone surrogate",
       {{"body", "[" + kFirst.dump().insert(1, R"("checksums":{"big":1e400,"odd":"\ud800"},)") + "]"}},
       first_release()},
      {"redirect to plain HTTP",
       {{"redirect", "http://127.0.0.1:{port}/v1/moved"}},
       std::nullopt,
       "Protocol \"http\" not supported"},
      {"body breaks off after a complete answer",
       {{"body", json::array({kFirst}).dump() + "          "}, {"drop_after", json::array({kFirst}).dump().size()}},
       std::nullopt,
       "transfer closed"},
      {"not JSON at all", {{"body", "<html>maintenance</html>"}}, std::nullopt, "invalid JSON"},
  };
  // One server for all: case i answers below /<i>/.
  json routes = {{"/v1/moved", {{"body", json::array({kFirst}).dump()}}}};
  // Both loops index by position, so case i's route and the URL it is asked at always agree.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    routes["/" + std::to_string(i) + "/v1/liberica/releases"] = cases[i].route;
  HttpsFixture server(routes.dump());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Endpoints endpoints =
        endpoints_for(server.url("/" + std::to_string(i) + "/v1/liberica/releases"), server.ca_file());
    // find_release returns a release in every case, so a failure shows only as equality with the
    // fallback.
    const JavaRelease release = find_release(endpoints);
    if (c.used) {
      // On a mismatch, query_catalogue is asked again just to print why the answer was refused.
      EXPECT_EQ(release, *c.used) << c.name << ": " << reason(query_catalogue(endpoints));
    } else {
      EXPECT_EQ(release, fallback_release(kFallbackBase)) << c.name;
      EXPECT_NE(reason(query_catalogue(endpoints)).find(c.reason), std::string::npos)
          << c.name << ": " << reason(query_catalogue(endpoints));
    }
  }
}

TEST(ReleaseLookup, NoConnectionGivesTheFallback) {
  // Port 1 on loopback, with no CA file, stands for a catalogue that cannot be reached.
  const Endpoints endpoints = endpoints_for("https://127.0.0.1:1/v1/liberica/releases", "");
  const JavaRelease release = find_release(endpoints);
  EXPECT_EQ(release, fallback_release(kFallbackBase));
  // The fallback URL ends with its own filename under the 25+37 folder.
  EXPECT_TRUE(release.downloadUrl.ends_with("/bell-sw/Liberica/releases/download/25+37/" + release.filename));
  // query_catalogue reports the failure that find_release hides behind the fallback.
  EXPECT_FALSE(query_catalogue(endpoints));
}

}  // namespace
}  // namespace kalmira
