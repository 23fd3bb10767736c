// The release record that provisioning works from, the platform values that select a build in the
// vendor catalogue, and the fixed release used whenever the catalogue gives no usable answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalmira {

// Member names are the catalogue's JSON keys.
struct JavaRelease {
  std::string downloadUrl;
  std::uint32_t featureVersion = 0;
  std::string packageType;
  std::string version;
  std::string filename;
  std::uint64_t size = 0;
  // The package's SHA-1 as 40 lower-case hex digits, when the catalogue published a well-formed one.
  std::optional<std::string> sha1;

  bool operator==(const JavaRelease&) const = default;
};

// How the vendor names the platform this program was built for.
struct PlatformValues {
  std::string_view os;
  std::string_view arch;
  std::string_view package_type;
};

#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr PlatformValues kPlatform{"macos", "aarch64", "tar.gz"};
#elif defined(__APPLE__) && defined(__x86_64__)
inline constexpr PlatformValues kPlatform{"macos", "amd64", "tar.gz"};
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr PlatformValues kPlatform{"linux", "amd64", "tar.gz"};
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr PlatformValues kPlatform{"linux", "aarch64", "tar.gz"};
#else
#error "no runtime builds are known for this platform"
#endif

inline constexpr std::uint32_t kJavaFeatureVersion = 25;

// The catalogue query for the newest full JRE of the feature version on this platform; the values
// need no escaping.
std::string catalogue_query(const PlatformValues& platform = kPlatform);

// The known build behind the fallback link: `base_url` + "/25+37/" + its file name.
JavaRelease fallback_release(std::string_view base_url, const PlatformValues& platform = kPlatform);

}  // namespace kalmira
