// SHA-1, to check a downloaded package against the digest its catalogue entry publishes. Small and
// self-contained so that checking needs no crypto library at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kalmira {

class Sha1 {
 public:
  Sha1();
  void update(std::span<const std::byte> data);
  void update(std::string_view text) { update(std::as_bytes(std::span(text.data(), text.size()))); }
  // The digest as 40 lower-case hex digits; the object is spent afterwards.
  std::string finish_hex();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 5> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t block_used_ = 0;
  std::uint64_t length_ = 0;  // in bytes
};

std::string sha1_hex(std::string_view text);

}  // namespace kalmira
