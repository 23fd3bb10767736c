// ASCII-only case folding, for protocol tokens (schemes, file extensions, header names, hex
// digits) where locale rules must not apply.
#pragma once

#include <string>
#include <string_view>

namespace kalmira {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

}  // namespace kalmira
