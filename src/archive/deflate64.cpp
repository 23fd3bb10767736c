/*
 * Decodes a Deflate64 stream in pieces. `decode` runs a stage machine over whatever input and
 * output it is given, and can be called again with more of either: each stage either completes or
 * returns with its progress kept in members. Bits are gathered little-endian into a 64-bit buffer
 * by `refill`. Codes are found in two-level canonical Huffman tables made by `build`. The last 64
 * KiB of output live in a ring window, so matches can reach back across calls. A failure is
 * sticky: its message is stored and returned by every later call.
 */
#include "archive/deflate64.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kalmira {

namespace {

// A power of two, so ring positions wrap with `kWindowMask`, even after an unsigned subtraction
// goes below zero.
constexpr std::size_t kWindowSize = 65536;
constexpr std::size_t kWindowMask = kWindowSize - 1;
constexpr unsigned kMaxCodeBits = 15;
// The five-bit HLIT field allows up to 288 literal codes; more than 286 is rejected when the table
// sizes are read.
constexpr unsigned kMaxLiteralCodes = 286;
constexpr unsigned kEndOfBlock = 256;

// A slot holds one of three things. It may be a symbol with its code length in `bits`. It may be a
// link whose `value` is the start of a second-level table and whose `bits` is that table's index
// width. Or it may be a code no symbol uses.
enum Kind : std::uint8_t { kSymbol = 0, kLink = 1, kInvalid = 2 };

// Length codes 257..285; Deflate64's 285 is a base of 3 with 16 extra bits.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Index 8 is code 265, with base 11 and one extra bit, giving length 11 or 12. Code 285 reads 16
// extra bits, giving lengths 3 to 65538.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0..31; 30 and 31 exist only in Deflate64.
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Code 31 has base 49153 and 14 extra bits, so it reaches 49153 + 16383 = 65536, the whole window.
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block lists the lengths of the code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Code-length codes are at most 7 bits, since their lengths are read as 3-bit values. With a 7-bit
// primary level, the code-length table therefore never needs a second level.
constexpr unsigned kLiteralPrimaryBits = 10;
constexpr unsigned kDistancePrimaryBits = 8;
constexpr unsigned kCodeLengthPrimaryBits = 7;

// Deflate sends Huffman codes high bit first into a low-bit-first stream, so tables are indexed by
// the reversed code. For example, code 110 of length 3 reverses to 011, which is 3.
std::uint32_t reversed(std::uint32_t code, unsigned length) {
  std::uint32_t result = 0;
  for (unsigned i = 0; i < length; ++i) {
    result = (result << 1) | (code & 1);
    code >>= 1;
  }
  return result;
}

std::uint64_t low_bits(std::uint64_t value, unsigned count) { return value & ((std::uint64_t{1} << count) - 1); }

std::unexpected<std::string> corrupt(const char* reason) {
  return fail(std::string(deflate64_text::kCorrupt) + ": " + reason);
}

}  // namespace

// Cursors for one `decode` call. `in_pos` counts bytes moved into the bit buffer, which includes
// bytes read ahead.
struct Deflate64Decoder::Io {
  std::span<const std::byte> in;
  std::size_t in_pos = 0;
  std::span<std::byte> out;
  std::size_t out_pos = 0;
};

// Makes the fixed-block tables once. The fixed literal lengths include symbols 286 and 287, which
// the symbol stage rejects as codes. All 32 fixed distances get five bits, since Deflate64 uses
// codes 30 and 31.
Deflate64Decoder::Deflate64Decoder() : window_(kWindowSize) {
  fixed_literals_.primary_bits = kLiteralPrimaryBits;
  fixed_distances_.primary_bits = kDistancePrimaryBits;
  literals_.primary_bits = kLiteralPrimaryBits;
  distances_.primary_bits = kDistancePrimaryBits;
  code_lengths_.primary_bits = kCodeLengthPrimaryBits;
  std::array<std::uint8_t, 288> literal_lengths{};
  std::fill(literal_lengths.begin(), literal_lengths.begin() + 144, 8);
  std::fill(literal_lengths.begin() + 144, literal_lengths.begin() + 256, 9);
  std::fill(literal_lengths.begin() + 256, literal_lengths.begin() + 280, 7);
  std::fill(literal_lengths.begin() + 280, literal_lengths.end(), 8);
  std::array<std::uint8_t, 32> distance_lengths{};
  distance_lengths.fill(5);
  build(literal_lengths, false, fixed_literals_);
  build(distance_lengths, false, fixed_distances_);
}

// Canonical Huffman table in two levels: codes up to primary_bits long are found with one lookup,
// longer ones through a second-level table sized by the longest code under that prefix. Returns
// false for an over-subscribed set, and for an incomplete one unless allowed: then only an empty
// set or a single one-bit code (as encoders write for a block with one distance) passes.
bool Deflate64Decoder::build(std::span<const std::uint8_t> lengths, bool allow_incomplete, Table& table) {
  std::array<unsigned, kMaxCodeBits + 1> counts{};
  for (const std::uint8_t length : lengths) ++counts[length];
  // Symbols with length 0 take no code, so they must not count toward the length-0 bucket.
  counts[0] = 0;
  unsigned longest = 0;
  // `left` is the number of codes still free at each length. For lengths {1,2,2}: 2−1=1, then
  // 2−2=0, so the set is complete. For {1,1,1}: 2−3=−1, so it is over-subscribed.
  std::int32_t left = 1;
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    left = left * 2 - static_cast<std::int32_t>(counts[length]);
    if (left < 0) return false;
    if (counts[length] > 0) longest = length;
  }
  if (left > 0 && (!allow_incomplete || longest > 1)) return false;

  // Canonical first codes. For lengths B=1, A=2, C=3, D=3: `first_code[2]` = (0+1)<<1 = 2 and
  // `first_code[3]` = (2+1)<<1 = 6. That gives B=0, A=10, C=110, D=111.
  std::array<std::uint32_t, kMaxCodeBits + 2> first_code{};
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    first_code[length + 1] = (first_code[length] + counts[length]) << 1;
  }

  const unsigned primary = table.primary_bits;
  const std::size_t primary_size = std::size_t{1} << primary;
  // Longest code under each primary prefix, to size the second-level tables.
  std::array<std::uint8_t, std::size_t{1} << kLiteralPrimaryBits> longest_under{};
  std::array<std::uint32_t, kMaxCodeBits + 2> next_code = first_code;
  // Only the first `primary` bits read, meaning the low bits of the reversed code, choose which
  // second-level table a long code falls in.
  for (const std::uint8_t length : lengths) {
    if (length <= primary) continue;
    const std::uint32_t prefix = reversed(next_code[length]++, length) & (primary_size - 1);
    longest_under[prefix] = std::max(longest_under[prefix], length);
  }
  std::size_t size = primary_size;
  for (std::size_t prefix = 0; prefix < primary_size; ++prefix) {
    if (longest_under[prefix] != 0) size += std::size_t{1} << (longest_under[prefix] - primary);
  }
  // Unused slots carry one bit. With an empty buffer the lookup sees all-zero bits, and this makes
  // it report "needs input" rather than an invalid code.
  table.slots.assign(size, Slot{0, 1, kInvalid});
  std::size_t next_table = primary_size;
  for (std::size_t prefix = 0; prefix < primary_size; ++prefix) {
    if (longest_under[prefix] == 0) continue;
    const unsigned index_bits = longest_under[prefix] - primary;
    // The value is stored in 16 bits. This holds because a table has at most 288 symbols, so the
    // total slot count stays small.
    table.slots[prefix] = Slot{static_cast<std::uint16_t>(next_table), static_cast<std::uint8_t>(index_bits), kLink};
    next_table += std::size_t{1} << index_bits;
  }

  next_code = first_code;
  // The second pass numbers codes exactly as the first did, so every long code finds the link slot
  // already made for its prefix.
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const std::uint32_t code = reversed(next_code[length]++, length);
    const Slot slot{static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length), kSymbol};
    if (length <= primary) {
      // A short code fills every slot whose low `length` bits match it. A 3-bit code in a 10-bit
      // table fills slots 3, 11, 19 … 1019, which is 128 slots.
      for (std::size_t i = code; i < primary_size; i += std::size_t{1} << length) table.slots[i] = slot;
    } else {
      const Slot link = table.slots[code & (primary_size - 1)];
      const std::size_t end = std::size_t{1} << link.bits;
      // Within a sub-table, a code shorter than that table's longest code is repeated in the same
      // way, with a step of 1 << (length − primary).
      for (std::size_t i = code >> primary; i < end; i += std::size_t{1} << (length - primary)) {
        table.slots[link.value + i] = slot;
      }
    }
  }
  return true;
}

// Tops the bit buffer up to at least 57 bits while input lasts. The fast path loads eight bytes
// at once and keeps only the whole ones that fit; bits above bit_count_ are always zero.
[[gnu::always_inline]] inline void Deflate64Decoder::refill(Io& io) {
  // Eight bytes are loaded but only whole bytes that fit are counted. With `bit_count_` at 10, six
  // bytes are taken, and 10 | 56 = 58 = 10 + 48. The mask then clears the part of a byte that did
  // not fit.
  if (io.in.size() - io.in_pos >= 8) {
    std::uint64_t word;
    std::memcpy(&word, io.in.data() + io.in_pos, 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    bits_ |= word << bit_count_;
    io.in_pos += (63 - bit_count_) >> 3;
    bit_count_ |= 56;
    bits_ = low_bits(bits_, bit_count_);
    return;
  }
  // Near the end of the input, bytes are added one at a time until more than 56 bits are buffered
  // or the input runs out.
  while (bit_count_ <= 56 && io.in_pos < io.in.size()) {
    bits_ |= static_cast<std::uint64_t>(io.in[io.in_pos++]) << bit_count_;
    bit_count_ += 8;
  }
}

[[gnu::always_inline]] inline bool Deflate64Decoder::have(Io& io, unsigned count) {
  if (bit_count_ < count) refill(io);
  return bit_count_ >= count;
}

[[gnu::always_inline]] inline void Deflate64Decoder::drop(unsigned count) {
  bits_ >>= count;
  bit_count_ -= count;
}

// Refills when fewer than 15 bits are buffered, so any code fits if input allows. A null result
// means the code found is longer than the bits buffered. Nothing is dropped, so the next call
// retries the same code.
[[gnu::always_inline]] inline const Deflate64Decoder::Slot* Deflate64Decoder::next_code(Io& io, const Table& table) {
  if (bit_count_ < kMaxCodeBits) refill(io);
  const Slot* slot = &table.slots[low_bits(bits_, table.primary_bits)];
  if (slot->kind == kLink) {
    slot = &table.slots[slot->value + low_bits(bits_ >> table.primary_bits, slot->bits)];
  }
  return slot->bits <= bit_count_ ? slot : nullptr;
}

Result<Deflate64Decoder::Step> Deflate64Decoder::decode(std::span<const std::byte> input, std::span<std::byte> output) {
  // A decoder that failed once keeps failing with the same message and reads nothing.
  if (stage_ == Stage::failed) return fail(failure_);
  Io io{input, 0, output, 0};
  const Stage before = stage_;
  const Status status = run(io);
  // The window takes this call's output before the status is checked, so the next call's matches
  // see exactly what was written.
  remember(output.first(io.out_pos));
  if (!status) {
    stage_ = Stage::failed;
    failure_ = status.error();
    return fail(failure_);
  }
  Step step{io.in_pos, io.out_pos, stage_ == Stage::finished};
  if (step.finished && before != Stage::finished) {
    // The rest of the last byte is padding; whole bytes beyond it were only read ahead.
    drop(bit_count_ % 8);
    // If the stream ends with 21 bits buffered, 5 padding bits are dropped. The other 16 bits are
    // two whole bytes, handed back by lowering `consumed` by 2.
    step.consumed -= std::min<std::size_t>(bit_count_ / 8, step.consumed);
    bits_ = 0;
    bit_count_ = 0;
  }
  return step;
}

// Each stage either moves `stage_` on and loops, or returns an empty Status to wait for more input
// or output room. Stages keep bits until a whole field can be taken, so a later call resumes at
// the same place.
Status Deflate64Decoder::run(Io& io) {
  for (;;) {
    switch (stage_) {
      case Stage::block_header: {
        if (!have(io, 3)) return {};
        // The first bit marks the final block; the next two give its type.
        final_block_ = (bits_ & 1) != 0;
        const unsigned type = (bits_ >> 1) & 3;
        drop(3);
        if (type == 0) {
          stage_ = Stage::stored_length;
        } else if (type == 1) {
          fixed_block_ = true;
          stage_ = Stage::symbol;
        } else if (type == 2) {
          stage_ = Stage::table_sizes;
        } else {
          return corrupt("invalid block type");
        }
        break;
      }

      case Stage::stored_length: {
        // Refill adds whole bytes only, so `bit_count_ % 8` is exactly the unread rest of the
        // current byte.
        drop(bit_count_ % 8);  // a stored block starts at a byte boundary
        if (!have(io, 32)) return {};
        const auto length = static_cast<std::uint32_t>(bits_ & 0xFFFF);
        const auto complement = static_cast<std::uint32_t>((bits_ >> 16) & 0xFFFF);
        // LEN must be the ones' complement of NLEN: a length of 0x0005 needs 0xFFFA.
        if (length != (~complement & 0xFFFF)) return corrupt("invalid stored block lengths");
        drop(32);
        stored_left_ = length;
        stage_ = Stage::stored_copy;
        break;
      }

      case Stage::stored_copy: {
        while (stored_left_ > 0) {
          if (io.out_pos == io.out.size()) return {};
          // Bytes already pulled into the bit buffer come before `io.in_pos` in the stream, so
          // they must be copied out before any direct copy from the input.
          if (bit_count_ >= 8) {
            io.out[io.out_pos++] = static_cast<std::byte>(bits_ & 0xFF);
            drop(8);
            --stored_left_;
            continue;
          }
          const std::size_t count =
              std::min({std::size_t{stored_left_}, io.in.size() - io.in_pos, io.out.size() - io.out_pos});
          // There is output room here, so a zero count means the input is used up.
          if (count == 0) return {};
          std::memcpy(io.out.data() + io.out_pos, io.in.data() + io.in_pos, count);
          io.out_pos += count;
          io.in_pos += count;
          stored_left_ -= static_cast<std::uint32_t>(count);
        }
        end_block();
        break;
      }

      case Stage::table_sizes: {
        if (!have(io, 14)) return {};
        // Field values of 29, 29 and 15 give 286 literal codes, 30 distance codes and 19
        // code-length codes.
        literal_codes_ = 257 + static_cast<unsigned>(bits_ & 0x1F);
        distance_codes_ = 1 + static_cast<unsigned>((bits_ >> 5) & 0x1F);
        length_codes_ = 4 + static_cast<unsigned>((bits_ >> 10) & 0xF);
        drop(14);
        if (literal_codes_ > kMaxLiteralCodes) return corrupt("too many length or distance symbols");
        // Code-length codes the header does not list keep length 0.
        std::fill(std::begin(lengths_), std::end(lengths_), 0);
        lengths_read_ = 0;
        stage_ = Stage::code_length_codes;
        break;
      }

      case Stage::code_length_codes: {
        while (lengths_read_ < length_codes_) {
          if (!have(io, 3)) return {};
          lengths_[kCodeLengthOrder[lengths_read_++]] = static_cast<std::uint8_t>(bits_ & 7);
          drop(3);
        }
        // The code-length code must be complete; no incomplete set is allowed here.
        if (!build(std::span(lengths_, 19), false, code_lengths_)) return corrupt("invalid code lengths set");
        // The same array is reused for the literal and distance lengths that follow.
        std::fill(std::begin(lengths_), std::end(lengths_), 0);
        lengths_read_ = 0;
        stage_ = Stage::code_lengths;
        break;
      }

      case Stage::code_lengths: {
        if (auto read = read_code_lengths(io); !read) return read;
        // `read_code_lengths` leaves the stage unchanged only when it ran out of bits.
        if (stage_ == Stage::code_lengths) return {};  // the input ended inside the lengths
        break;
      }

      case Stage::symbol: {
        const Table& table = fixed_block_ ? fixed_literals_ : literals_;
        for (;;) {
          // Room is checked before a code is taken, so a symbol is never consumed without being
          // written.
          if (io.out_pos == io.out.size()) return {};
          const Slot* slot = next_code(io, table);
          if (slot == nullptr) return {};
          if (slot->kind == kInvalid) return corrupt("invalid literal/length code");
          const unsigned symbol = slot->value;
          if (symbol < 256) {
            io.out[io.out_pos++] = static_cast<std::byte>(symbol);
            drop(slot->bits);
            continue;
          }
          if (symbol == kEndOfBlock) {
            drop(slot->bits);
            end_block();
            break;
          }
          // This catches 286 and 287, which only the fixed table can produce.
          if (symbol >= 257 + kLengthBase.size()) return corrupt("invalid literal/length code");
          const unsigned extra = kLengthExtra[symbol - 257];
          // The length code and its extra bits are dropped together. If they are not all buffered,
          // the next call decodes the same code again.
          if (!have(io, slot->bits + extra)) return {};
          match_length_ = kLengthBase[symbol - 257] + static_cast<std::uint32_t>(low_bits(bits_ >> slot->bits, extra));
          drop(slot->bits + extra);
          stage_ = Stage::distance;
          break;
        }
        break;
      }

      case Stage::distance: {
        const Slot* slot = next_code(io, fixed_block_ ? fixed_distances_ : distances_);
        if (slot == nullptr) return {};
        if (slot->kind == kInvalid) return corrupt("invalid distance code");
        const unsigned extra = kDistanceExtra[slot->value];
        if (!have(io, slot->bits + extra)) return {};
        match_distance_ = kDistanceBase[slot->value] + static_cast<std::uint32_t>(low_bits(bits_ >> slot->bits, extra));
        drop(slot->bits + extra);
        // A match may reach into earlier calls' output held in the window, plus what this call has
        // written. With an empty window and 10 bytes written, a distance of 11 is rejected.
        if (match_distance_ > window_fill_ + io.out_pos) return corrupt("invalid distance too far back");
        stage_ = Stage::copy;
        break;
      }

      case Stage::copy: {
        copy_match(io);
        // Length still left means the output is full; the copy resumes on the next call.
        if (match_length_ > 0) return {};
        stage_ = Stage::symbol;
        break;
      }

      case Stage::finished:
      case Stage::failed:
        return {};
    }
  }
}

// Code lengths of a dynamic block: literal/length and distance lengths as one sequence, with
// runs (16: repeat the previous length 3-6 times, 17 and 18: 3-10 and 11-138 zeros). Each code
// and its extra bits are taken together or not at all, so the stage resumes cleanly.
Status Deflate64Decoder::read_code_lengths(Io& io) {
  const unsigned total = literal_codes_ + distance_codes_;
  while (lengths_read_ < total) {
    const Slot* slot = next_code(io, code_lengths_);
    if (slot == nullptr) return {};
    if (slot->kind == kInvalid) return corrupt("invalid code lengths set");
    const unsigned symbol = slot->value;
    if (symbol < 16) {
      lengths_[lengths_read_++] = static_cast<std::uint8_t>(symbol);
      drop(slot->bits);
      continue;
    }
    // For example, symbol 18 with value 127 means 11 + 127 = 138 zeros.
    const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    if (!have(io, slot->bits + extra)) return {};
    const unsigned value = static_cast<unsigned>(low_bits(bits_ >> slot->bits, extra));
    drop(slot->bits + extra);
    std::uint8_t repeated = 0;
    unsigned count = 0;
    if (symbol == 16) {
      // A repeat of the previous length needs a previous length.
      if (lengths_read_ == 0) return corrupt("invalid bit length repeat");
      repeated = lengths_[lengths_read_ - 1];
      count = 3 + value;
    } else {
      count = (symbol == 17 ? 3 : 11) + value;
    }
    // A run may cross from the literal lengths into the distance lengths, but not past their end.
    if (lengths_read_ + count > total) return corrupt("invalid bit length repeat");
    // For symbols 17 and 18, `repeated` stays 0.
    std::fill_n(lengths_ + lengths_read_, count, repeated);
    lengths_read_ += count;
  }
  // Without code 256, a block could never end.
  if (lengths_[kEndOfBlock] == 0) return corrupt("missing end-of-block code");
  // Incomplete sets are allowed here so that a block using one distance code passes.
  if (!build(std::span(lengths_, literal_codes_), true, literals_)) return corrupt("invalid literal/lengths set");
  if (!build(std::span(lengths_ + literal_codes_, distance_codes_), true, distances_)) {
    return corrupt("invalid distances set");
  }
  // A fixed block earlier in the stream may have set this flag.
  fixed_block_ = false;
  stage_ = Stage::symbol;
  return {};
}

// Copies as much of the current match as the output takes. The part of the source that lies
// before this call's output comes from the window; the rest from the output itself, in chunks
// that never overlap (a period of the distance doubles with each chunk).
void Deflate64Decoder::copy_match(Io& io) {
  std::byte* const out = io.out.data();
  std::size_t left = std::min<std::size_t>(match_length_, io.out.size() - io.out_pos);
  match_length_ -= static_cast<std::uint32_t>(left);
  const std::size_t distance = match_distance_;
  // Here the source starts before this call's output. With `out_pos` 4 and distance 10, `back` is
  // 6: up to six bytes come from the window, and after that the source is output offset 0.
  if (distance > io.out_pos) {
    const std::size_t back = distance - io.out_pos;
    std::size_t from = (window_next_ - back) & kWindowMask;
    std::size_t count = std::min(left, back);
    left -= count;
    while (count > 0) {
      const std::size_t chunk = std::min(count, kWindowSize - from);
      std::memcpy(out + io.out_pos, window_.data() + from, chunk);
      io.out_pos += chunk;
      count -= chunk;
      from = (from + chunk) & kWindowMask;
    }
  }
  std::size_t period = distance;
  // After `distance` is copied, the output repeats with period 2 × distance, and so on. Each chunk
  // is no longer than its period, so source and destination never overlap. Distance 1, length 8
  // copies 1, 2, 4 and then 1 byte.
  while (left > 0) {
    const std::size_t chunk = std::min(left, period);
    std::memcpy(out + io.out_pos, out + io.out_pos - period, chunk);
    io.out_pos += chunk;
    left -= chunk;
    period *= 2;
  }
}

void Deflate64Decoder::end_block() { stage_ = final_block_ ? Stage::finished : Stage::block_header; }

void Deflate64Decoder::remember(std::span<const std::byte> produced) {
  // Only the last 64 KiB can be reached, so the ring restarts at 0 holding just those bytes.
  if (produced.size() >= kWindowSize) {
    std::memcpy(window_.data(), produced.data() + produced.size() - kWindowSize, kWindowSize);
    window_next_ = 0;
    window_fill_ = kWindowSize;
    return;
  }
  std::size_t offset = 0;
  while (offset < produced.size()) {
    const std::size_t chunk = std::min(produced.size() - offset, kWindowSize - window_next_);
    std::memcpy(window_.data() + window_next_, produced.data() + offset, chunk);
    offset += chunk;
    window_next_ = (window_next_ + chunk) & kWindowMask;
  }
  // The cap keeps the distance check from trusting history that was never written.
  window_fill_ = std::min(kWindowSize, window_fill_ + produced.size());
}

}  // namespace kalmira
