// The per-user settings folder and the small JSON settings file that records the provisioned runtime.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/instant.hpp"
#include "layout/runtime_layout.hpp"

namespace kalmira {

struct Config {
  std::string java_version;
  std::uint32_t java_feature_version = 0;
  Instant install_date;
  friend bool operator==(const Config&, const Config&) = default;
};

// The recorded runtime, or nothing for every kind of failure; never reports anything.
std::optional<Config> load_config();

// Creates the settings folder when missing and rewrites the file in place.
Status save_config(const Config& config);

// The file's exact text, and its strict reader.
std::string serialize_config(const Config& config);
std::optional<Config> parse_config(std::string_view text);
// The same, pulled from a stream until it ends; a stream that ends early is invalid JSON.
std::optional<Config> parse_config(std::istream& input);

}  // namespace kalmira
