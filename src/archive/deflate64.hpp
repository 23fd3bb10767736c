// Deflate64, ZIP method 9: Deflate with a 64 KiB window, where length code 285 carries 16 extra
// bits (lengths 3 to 65538) and distance codes 30 and 31 reach back up to 65536 bytes. No library
// we load decodes it, so it is decoded here.
//
// The decoder is a resumable state machine: it stops wherever the input runs out or the output is
// full, and continues on the next call. The 64 KiB of history that matches may refer to is kept
// in its own window, so the caller's buffers may be of any size, down to one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace kalmira {

namespace deflate64_text {
inline constexpr const char* kCorrupt = "corrupt deflate64 stream";
}  // namespace deflate64_text

// Streaming decoder for one Deflate64 stream.
class Deflate64Decoder {
 public:
  struct Step {
    std::size_t consumed = 0;  // bytes of input used
    std::size_t produced = 0;  // bytes written to output (never more than output.size())
    bool finished = false;     // the final block has ended; no further output will come
  };
  Deflate64Decoder();
  // Decodes as much as fits; call again with the rest of the input and/or fresh output space.
  // Damaged data fails with a text such as "corrupt deflate64 stream" (a short reason is fine).
  // A call that has neither produced output nor finished with input left over never happens: the
  // decoder always takes all the input it cannot yet use into its own bit buffer. After the end,
  // whole bytes read ahead from this call's input are not counted as consumed.
  Result<Step> decode(std::span<const std::byte> input, std::span<std::byte> output);

 private:
  // One slot of a decoding table, indexed by the next input bits (first bit lowest). A `link`
  // slot sends longer codes to a second-level table of 2^bits slots starting at `value`.
  struct Slot {
    std::uint16_t value = 0;  // symbol, or first slot of the second-level table
    std::uint8_t bits = 0;    // code length, or index bits of the second-level table
    std::uint8_t kind = 0;    // Kind below
  };
  struct Table {
    unsigned primary_bits = 0;
    std::vector<Slot> slots;
  };
  enum class Stage : std::uint8_t {
    block_header,
    stored_length,
    stored_copy,
    table_sizes,
    code_length_codes,
    code_lengths,
    symbol,
    distance,
    copy,
    finished,
    failed,
  };
  struct Io;

  static bool build(std::span<const std::uint8_t> lengths, bool allow_incomplete, Table& table);
  Status run(Io& io);
  void refill(Io& io);
  bool have(Io& io, unsigned count);
  void drop(unsigned count);
  // The slot for the next code of `table`, or nullptr when the input ends before the code does.
  const Slot* next_code(Io& io, const Table& table);
  Status read_code_lengths(Io& io);
  void copy_match(Io& io);
  void end_block();
  void remember(std::span<const std::byte> produced);

  Stage stage_ = Stage::block_header;
  std::string failure_;
  bool final_block_ = false;
  bool fixed_block_ = false;

  std::uint64_t bits_ = 0;
  unsigned bit_count_ = 0;

  std::uint32_t stored_left_ = 0;
  unsigned literal_codes_ = 0;
  unsigned distance_codes_ = 0;
  unsigned length_codes_ = 0;
  unsigned lengths_read_ = 0;
  std::uint8_t lengths_[286 + 32]{};
  std::uint32_t match_length_ = 0;
  std::uint32_t match_distance_ = 0;

  Table fixed_literals_;
  Table fixed_distances_;
  Table literals_;
  Table distances_;
  Table code_lengths_;

  // The last 64 KiB produced before the current call, as a ring; `window_fill_` of it is valid.
  std::vector<std::byte> window_;
  std::size_t window_next_ = 0;
  std::size_t window_fill_ = 0;
};

}  // namespace kalmira
