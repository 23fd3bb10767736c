/*
 * Builds the catalogue's query string and the fixed fallback release from the platform's vendor
 * names, both by plain concatenation of values that need no escaping.
 */
#include "download/java_release.hpp"

namespace kalmira {

namespace {
// The fallback version goes into both the link's folder and the file name, so the two always
// agree.
constexpr std::string_view kFallbackVersion = "25+37";
constexpr std::uint64_t kFallbackSize = 117'540'219;
}  // namespace

std::string catalogue_query(const PlatformValues& platform) {
  std::string query = "version-modifier=latest&version-feature=" + std::to_string(kJavaFeatureVersion) + "&bitness=64";
  query += "&os=";
  query += platform.os;
  query += "&arch=";
  query += platform.arch;
  query += "&package-type=";
  query += platform.package_type;
  query += "&bundle-type=jre-full";
  return query;
}

// For example, linux, amd64 and tar.gz give "bellsoft-jre25+37-linux-amd64-full.tar.gz", appended
// to base_url after "/25+37/"; sha1 stays empty, so this package is downloaded unchecked.
JavaRelease fallback_release(std::string_view base_url, const PlatformValues& platform) {
  std::string filename = "bellsoft-jre" + std::string(kFallbackVersion) + "-";
  filename += platform.os;
  filename += "-";
  filename += platform.arch;
  filename += "-full.";
  filename += platform.package_type;

  std::string link(base_url);
  link += "/";
  link += kFallbackVersion;
  link += "/";
  link += filename;

  return JavaRelease{
      .downloadUrl = std::move(link),
      .featureVersion = kJavaFeatureVersion,
      .packageType = std::string(platform.package_type),
      .version = std::string(kFallbackVersion),
      .filename = std::move(filename),
      .size = kFallbackSize,
      .sha1 = std::nullopt,
  };
}

}  // namespace kalmira
