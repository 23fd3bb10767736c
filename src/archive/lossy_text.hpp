// Bytes from an archive turned into text for messages: valid UTF-8 passes unchanged, every
// maximal invalid sequence becomes one U+FFFD.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kalmira {

std::string lossy_utf8(std::string_view bytes);

inline std::string lossy_utf8(std::span<const std::byte> bytes) {
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kalmira
