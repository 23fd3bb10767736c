/*
 * Converts bytes to UTF-8 text. Each well-formed sequence is copied as it is. One replacement
 * sequence is written for each byte that cannot start a sequence, and for each started sequence
 * that breaks off. Decoding then resumes at the byte that broke it.
 */
#include "archive/lossy_text.hpp"

#include <cstdint>

namespace kalmira {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  // Only a starting size: a three-byte replacement can stand for a single input byte.
  text.reserve(bytes.size());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Width of the sequence and the allowed range of its second byte (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    std::size_t width = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead == 0xE0) {
      width = 3, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      width = 3;
    } else if (lead == 0xED) {
      width = 3, high = 0x9F;
    } else if (lead == 0xF0) {
      width = 4, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      width = 4;
    } else if (lead == 0xF4) {
      width = 4, high = 0x8F;
    }
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF land here, since none of them can lead a sequence.
    if (width == 0) {
      text += kReplacement;
      ++i;
      continue;
    }
    std::size_t valid = 1;  // bytes that still form the start of a well-formed sequence
    if (i + 1 < size) {
      const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
      // Only the second byte has a narrowed range; the later bytes only need to be continuation
      // bytes.
      if (second >= low && second <= high) {
        valid = 2;
        while (valid < width && i + valid < size && is_continuation(static_cast<std::uint8_t>(bytes[i + valid]))) {
          ++valid;
        }
      }
    }
    if (valid == width) {
      text.append(bytes.substr(i, width));
    } else {
      text += kReplacement;
    }
    // Advancing by `valid` instead of `width` re-reads the byte that broke a sequence. For
    // example, E2 82 41 gives one replacement for E2 82, and then 41 is decoded as "A".
    i += valid;
  }
  return text;
}

}  // namespace kalmira
