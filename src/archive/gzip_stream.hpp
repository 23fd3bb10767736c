// gzip (RFC 1952) framing around ISA-L's raw inflate. The header is checked when the stream is
// opened; the trailer only when the consumer reads past the end of the decompressed data. Only the
// first member is decompressed; nothing after it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "archive/isal_api.hpp"
#include "archive/package_input.hpp"
#include "common/result.hpp"

namespace kalmira {

namespace gzip_text {
inline constexpr const char* kInvalidHeader = "invalid gzip header";
inline constexpr const char* kFieldTooLong = "gzip header field too long";
inline constexpr const char* kChecksumMismatch = "corrupt gzip stream does not have a matching checksum";
inline constexpr const char* kCorruptDeflate = "corrupt deflate stream";
inline constexpr const char* kUnexpectedEnd = "unexpected end of file";
}  // namespace gzip_text

class GzipStream {
 public:
  // Reads and checks the whole header.
  static Result<GzipStream> open(PackageInput& input);

  GzipStream(GzipStream&&) noexcept;
  GzipStream& operator=(GzipStream&&) = delete;
  ~GzipStream();

  // Fills `out` as far as the data goes: returns the count (only short at the end of the data or
  // before a failure), 0 once the end is reached and the trailer matched. A failure met after some
  // bytes were produced is held back and returned by the next call, so that the consumer sees it
  // only when it actually needs those bytes.
  Result<std::size_t> read(std::span<std::byte> out);

 private:
  GzipStream(const IsalApi& isal, PackageInput& input);
  Status check_trailer();

  IsalApi isal_;
  PackageInput* input_;
  std::unique_ptr<inflate_state> state_;
  std::optional<std::string> held_failure_;
  bool deflate_done_ = false;
  bool finished_ = false;
  std::uint64_t produced_ = 0;
  // Whole bytes that ISA-L had taken into its bit buffer past the end of the deflate data: the
  // start of the trailer.
  std::byte leftover_[8]{};
  std::size_t leftover_count_ = 0;
};

}  // namespace kalmira
