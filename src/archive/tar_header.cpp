/*
 * Reads the fields of one 512-byte header block in place. Text fields end at their first zero
 * byte. Numbers go through tar_number: base-256 when the first byte's top bit is set, else octal
 * text with surrounding white space trimmed. verify_checksum, size and real_size add the member's
 * name to their errors, and lossy_utf8 serves both as the UTF-8 test for numeric text and for the
 * texts quoted in messages.
 */
#include "archive/tar_header.hpp"

#include <algorithm>
#include <cstring>

#include "archive/lossy_text.hpp"

namespace kalmira {

namespace {

std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The field up to its first zero byte.
std::string_view until_zero(std::span<const std::byte> field) {
  const auto text = as_text(field);
  return text.substr(0, text.find('\0'));
}

// lossy_utf8 changes only invalid sequences, so the text is valid exactly when nothing changed.
bool valid_utf8(std::string_view text) { return lossy_utf8(text) == text; }

// Length of a white-space character (as Unicode defines it) at the start of valid UTF-8 text, or 0.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  // ASCII space, and tab through carriage return.
  if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) return 1;
  // The multi-byte UTF-8 forms, each two or three bytes long.
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto wide : kWide) {
    // substr stops at the end of the text, so a shorter remainder never matches.
    if (text.substr(at, wide.size()) == wide) return wide.size();
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  for (std::size_t width; !text.empty() && (width = white_space_at(text, 0)) != 0;) text.remove_prefix(width);
  // From the end: try each possible character width.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    // Width runs to 3, the longest entry; white_space_at must report exactly `width`, so the
    // character ends at the end of the text. For "7 " followed by "\xC2\xA0", width 2 removes the
    // pair, then the next pass removes the space.
    for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
      if (white_space_at(text, text.size() - width) == width) {
        text.remove_suffix(width);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

// Appends `context` to the error text; a value passes through unchanged.
Result<std::uint64_t> with_context(Result<std::uint64_t> value, std::string_view context) {
  if (!value) return fail(value.error() + std::string(context));
  return value;
}

}  // namespace

Result<std::uint64_t> tar_octal(std::span<const std::byte> field) {
  const std::string_view text = until_zero(field);
  // Non-UTF-8 text is quoted lossily in the message.
  if (!valid_utf8(text)) return fail("numeric field did not have utf-8 text: " + lossy_utf8(text));
  std::string_view digits = trim_white_space(text);
  // A field of nothing but zero bytes or blanks is 0, as GNU tar's volume label writes its size.
  if (digits.empty()) return 0;
  // One leading '+' is allowed; a field of only "+" fails on the next line.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("numeric field was not a number: " + std::string(text));
  std::uint64_t value = 0;
  for (char digit : digits) {
    // Shifting by 3 keeps every bit only while value is at most UINT64_MAX >> 3.
    // "1777777777777777777777" reaches that bound after 21 digits and gives UINT64_MAX;
    // "2000000000000000000000" exceeds it before its last digit and fails.
    if (digit < '0' || digit > '7' || value > (UINT64_MAX >> 3)) {
      return fail("numeric field was not a number: " + std::string(text));
    }
    value = value << 3 | static_cast<std::uint64_t>(digit - '0');
  }
  return value;
}

Result<std::uint64_t> tar_number(std::span<const std::byte> field) {
  // A clear top bit means octal text.
  if ((static_cast<unsigned>(field[0]) & 0x80) == 0) return tar_octal(field);
  // Base-256: an 8-byte field keeps the rest of its first byte; longer fields give their last 8.
  std::uint64_t value = 0;
  std::size_t first = 1;
  // An 12-byte size field skips bytes 0 to 3, marker included, and reads bytes 4 to 11: trailing
  // bytes 00 00 00 00 00 00 10 00 give 4096.
  if (field.size() == 8) {
    value = static_cast<std::uint64_t>(field[0]) ^ 0x80;
  } else {
    first = field.size() - 8;
  }
  for (std::size_t i = first; i < field.size(); ++i) value = value << 8 | static_cast<std::uint64_t>(field[i]);
  return value;
}

// read_header treats a block of nothing but zero bytes as the end of the archive.
bool TarHeader::all_zero() const {
  return std::all_of(block_.begin(), block_.end(), [](std::byte b) { return b == std::byte{0}; });
}

bool TarHeader::is_ustar() const {
  // The explicit length keeps the zero byte in the comparison; a plain literal would end before
  // it.
  return as_text(field(257, 6)) == std::string_view("ustar\0", 6) && as_text(field(263, 2)) == "00";
}

bool TarHeader::is_gnu() const {
  return as_text(field(257, 6)) == "ustar " && as_text(field(263, 2)) == std::string_view(" \0", 2);
}

std::string TarHeader::path_bytes() const {
  const std::string_view name = until_zero(field(0, 100));
  // Only ustar has a prefix; GNU headers keep sparse descriptors and the real size within those
  // bytes.
  if (!is_ustar()) return std::string(name);
  const std::string_view prefix = until_zero(field(345, 155));
  // With no prefix there is no leading "/".
  if (prefix.empty()) return std::string(name);
  std::string path(prefix);
  path.push_back('/');
  path.append(name);
  return path;
}

std::string TarHeader::path_lossy() const { return lossy_utf8(path_bytes()); }

std::string TarHeader::link_bytes() const { return std::string(until_zero(field(157, 100))); }

Status TarHeader::verify_checksum() const {
  // The 8 checksum bytes (148 to 155) count as spaces. At most 512 bytes of 255 each are added,
  // which fits easily in 32 bits; a block of only zeros around the checksum sums to 256, octal
  // 400.
  std::uint32_t sum = 8 * ' ';
  for (std::size_t i = 0; i < kTarBlockSize; ++i) {
    if (i < 148 || i >= 156) sum += static_cast<std::uint32_t>(block_[i]);
  }
  // The checksum field is read as octal only, never base-256.
  auto recorded = with_context(tar_octal(field(148, 8)), " when getting cksum for " + path_lossy());
  if (!recorded) return fail(recorded.error());
  if (static_cast<std::uint32_t>(*recorded) != sum) return fail("archive header checksum mismatch");
  return {};
}

Result<std::uint64_t> TarHeader::size() const {
  return with_context(tar_number(field(124, 12)), " when getting size for " + path_lossy());
}

Result<std::uint64_t> TarHeader::mode() const { return tar_number(field(100, 8)); }

Result<std::uint64_t> TarHeader::mtime() const { return tar_number(field(136, 12)); }

Result<std::uint64_t> TarHeader::real_size() const {
  // The context names only the name field, without any ustar prefix.
  return with_context(tar_number(field(483, 12)),
                      " when getting real_size for " + lossy_utf8(until_zero(field(0, 100))));
}

Result<std::uint64_t> SparseDescriptor::offset() const {
  // A descriptor is the offset in bytes 0 to 11, then the length in bytes 12 to 23.
  return with_context(tar_number(bytes.subspan(0, 12)), " when getting offset from sparse header");
}

Result<std::uint64_t> SparseDescriptor::length() const {
  return with_context(tar_number(bytes.subspan(12, 12)), " when getting length from sparse header");
}

// Covers all 512 bytes, zero bytes included; invalid sequences become U+FFFD.
std::string header_block_text(const TarBlock& block) { return lossy_utf8(std::span<const std::byte>(block)); }

}  // namespace kalmira
