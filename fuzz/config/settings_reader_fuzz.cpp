// The settings reader takes whatever is on disk: it must never crash, and whatever it accepts must
// survive a write and a read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = kalmira::parse_config(text);
  if (!config) return 0;
  const auto again = kalmira::parse_config(kalmira::serialize_config(*config));
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
