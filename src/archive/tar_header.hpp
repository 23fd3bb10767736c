// One 512-byte tar header block: its forms (old, ustar, GNU), its fields and their numeric
// encodings (octal text or base-256), and the texts that describe damage to them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kalmira {

inline constexpr std::size_t kTarBlockSize = 512;

using TarBlock = std::array<std::byte, kTarBlockSize>;

namespace tar_type {
inline constexpr char kRegular = '0';
inline constexpr char kRegularOld = '\0';
inline constexpr char kHardLink = '1';
inline constexpr char kSymlink = '2';
inline constexpr char kFolder = '5';
inline constexpr char kPaxGlobal = 'g';
inline constexpr char kPaxLocal = 'x';
inline constexpr char kGnuLongName = 'L';
inline constexpr char kGnuLongLink = 'K';
inline constexpr char kGnuSparse = 'S';
inline constexpr char kGnuVolumeLabel = 'V';
}  // namespace tar_type

// Field views and helpers over a header block. The block must outlive the view.
class TarHeader {
 public:
  explicit TarHeader(const TarBlock& block) : block_(block) {}

  const TarBlock& block() const { return block_; }
  bool all_zero() const;
  bool is_ustar() const;  // magic "ustar\0", version "00"
  bool is_gnu() const;    // magic "ustar ", version " \0"
  char type() const { return static_cast<char>(block_[156]); }

  // The name as the header itself records it: for ustar, the prefix field and "/" in front of the
  // name field when the prefix is set.
  std::string path_bytes() const;
  std::string path_lossy() const;
  // The link name field, empty when unset.
  std::string link_bytes() const;

  // Checks the header checksum.
  Status verify_checksum() const;
  Result<std::uint64_t> size() const;
  Result<std::uint64_t> mode() const;
  Result<std::uint64_t> mtime() const;

  // GNU fields.
  Result<std::uint64_t> real_size() const;
  bool gnu_is_extended() const { return block_[482] == std::byte{1}; }
  std::span<const std::byte> gnu_sparse_descriptors() const { return std::span(block_).subspan(386, 4 * 24); }

 private:
  std::span<const std::byte> field(std::size_t offset, std::size_t length) const {
    return std::span(block_).subspan(offset, length);
  }
  const TarBlock& block_;
};

// A numeric field: base-256 when its first byte has the top bit set, else octal text ending at the
// first zero byte, surrounding white space allowed; a field with no digits at all is 0.
Result<std::uint64_t> tar_number(std::span<const std::byte> field);
// Octal text only.
Result<std::uint64_t> tar_octal(std::span<const std::byte> field);

// One (offset, length) pair of a GNU sparse map, 24 bytes.
struct SparseDescriptor {
  std::span<const std::byte> bytes;
  bool empty() const { return bytes[0] == std::byte{0} && bytes[12] == std::byte{0}; }
  Result<std::uint64_t> offset() const;
  Result<std::uint64_t> length() const;
};

// The whole block as text, for messages that quote it.
std::string header_block_text(const TarBlock& block);

}  // namespace kalmira
