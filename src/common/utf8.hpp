// The pieces of a UTF-8 check that every reader of text shares: what a lead byte announces, and
// whether the code point a sequence spells is one that well-formed UTF-8 may carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kalmira::utf8 {

struct Lead {
  std::size_t length;     // bytes in the sequence, the lead included
  std::uint32_t code;     // the lead's payload bits
  std::uint32_t minimum;  // the smallest code point this length may carry (shorter is overlong)
};

// The sequence a lead byte of 0x80 or above starts; nothing for a byte that cannot lead.
constexpr std::optional<Lead> lead(std::uint32_t byte) {
  if ((byte & 0xE0) == 0xC0) return Lead{2, byte & 0x1F, 0x80};
  if ((byte & 0xF0) == 0xE0) return Lead{3, byte & 0x0F, 0x800};
  if ((byte & 0xF8) == 0xF0) return Lead{4, byte & 0x07, 0x10000};
  return std::nullopt;
}

constexpr bool is_continuation(std::uint32_t byte) { return (byte & 0xC0) == 0x80; }

// No overlongs, no surrogates, nothing above U+10FFFF.
constexpr bool is_well_formed(std::uint32_t code, const Lead& lead) {
  return code >= lead.minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

}  // namespace kalmira::utf8
