#include <array>
#include <istream>
#include <utility>

#include "common/json_records.hpp"
#include "common/json_text.hpp"
#include "config/settings.hpp"

namespace kalmira {

namespace {

constexpr std::array kConfigFields = {
    FieldSpec{"java_version", FieldKind::String},
    FieldSpec{"java_feature_version", FieldKind::U32},
    FieldSpec{"install_date", FieldKind::String},
};

}  // namespace

std::string serialize_config(const Config& config) {
  const std::string version = json_string_lossy(config.java_version);
  return "{\n  \"java_version\": " + version +
         ",\n  \"java_feature_version\": " + std::to_string(config.java_feature_version) + ",\n  \"install_date\": \"" +
         format_rfc3339(config.install_date) + "\"\n}";
}

namespace {

// Reads one record from either form of input (a whole text, or a file pulled through a stream).
template <class Input>
std::optional<Config> read_config(Input& input) {
  std::optional<Config> config;
  bool valid = true;
  const auto accepted = read_records(input, kConfigFields, RecordLayout::Single, [&](RecordValues&& values) {
    const auto install_date = parse_rfc3339(std::get<std::string>(values[2]));
    if (!install_date) return valid = false;
    config = Config{std::move(std::get<std::string>(values[0])),
                    static_cast<std::uint32_t>(std::get<std::uint64_t>(values[1])), *install_date};
    return true;
  });
  if (!accepted || !valid) return std::nullopt;
  return config;
}

}  // namespace

// The reader checks every byte as it passes: outside strings only JSON's own ASCII is taken, and
// every string is checked as UTF-8, so neither form needs a separate pass.
std::optional<Config> parse_config(std::string_view text) { return read_config(text); }

std::optional<Config> parse_config(std::istream& input) { return read_config(input); }

}  // namespace kalmira
