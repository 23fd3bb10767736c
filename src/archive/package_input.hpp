// The compressed side of the tar path: the package file read 32768 bytes at a time, every read
// reported to the progress callback, and a buffer that serves the decompressor's small reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/extract.hpp"
#include "common/result.hpp"

namespace kalmira {

// Byte source over the package file. Every successful read (a read of 0 bytes at the end
// included) adds its count to `processed` and then calls the callback with (processed, total);
// a failed read counts nothing and reports nothing.
class CountingReader {
 public:
  CountingReader(std::uint64_t& processed, const ExtractProgress& callback, std::uint64_t total, int file)
      : processed_(processed), callback_(callback), total_(total), file_(file) {}

  Result<std::size_t> read(std::span<std::byte> buffer);

 private:
  std::uint64_t& processed_;
  const ExtractProgress& callback_;
  std::uint64_t total_;
  int file_;
};

// The 32768-byte read buffer in front of the CountingReader. It refills only when empty, always
// asking for a whole buffer, so that reads of a regular file are 32768 bytes except at its end.
class PackageInput {
 public:
  static constexpr std::size_t kReadSize = 32768;

  explicit PackageInput(CountingReader& reader) : reader_(reader) {}
  PackageInput(const PackageInput&) = delete;
  PackageInput& operator=(const PackageInput&) = delete;

  // The buffered bytes, refilled first when none are left. Empty at the end of the file.
  Result<std::span<const std::byte>> available();
  void consume(std::size_t count) { begin_ += count; }

  // Copies exactly `out.size()` bytes; false when the file ends first.
  Result<bool> read_exact(std::span<std::byte> out);

 private:
  CountingReader& reader_;
  std::array<std::byte, kReadSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace kalmira
