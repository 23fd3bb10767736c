/*
 * Checks the gzip framing around ISA-L's raw inflate. open reads the ten fixed header bytes and
 * the optional fields through HeaderReader. HeaderReader keeps a running CRC-32 of every header
 * byte, so the optional header CRC-16 can be compared with its low 16 bits. read then feeds
 * available input to inflate. When ISA-L reports the final block, the whole bytes left in its bit
 * buffer are saved as the start of the trailer. The next read checks the trailer's CRC-32 and size
 * and marks the stream finished.
 */
#include "archive/gzip_stream.hpp"

#include <algorithm>
#include <cstring>

#include "common/little_endian.hpp"

namespace kalmira {

namespace {

constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
// Flag bits 5 to 7, which must all be zero.
constexpr std::uint8_t kFlagsReserved = 0xe0;
constexpr std::size_t kMaxFieldBytes = 65535;  // a name or comment, its closing zero byte included

// Continues the running CRC over `bytes`; HeaderReader starts it at 0.
std::uint32_t crc32_update(const IsalApi& isal, std::uint32_t crc, std::span<const std::byte> bytes) {
  return isal.crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

template <class T>
T little_endian(const std::byte* bytes) {
  return load_little_endian<T>(reinterpret_cast<const unsigned char*>(bytes));
}

// Reads header bytes while keeping the CRC of everything read, for the optional header CRC-16.
class HeaderReader {
 public:
  HeaderReader(const IsalApi& isal, PackageInput& input) : isal_(isal), input_(input) {}

  Status read(std::span<std::byte> out) {
    auto complete = input_.read_exact(out);
    if (!complete) return fail(complete.error());
    // A false result means the input ended before `out` was full.
    if (!*complete) return fail(gzip_text::kUnexpectedEnd);
    crc_ = crc32_update(isal_, crc_, out);
    return {};
  }

  Status skip(std::size_t count) {
    // Skips in whatever pieces the input hands over, so a long extra field needs no buffer of its
    // own.
    while (count > 0) {
      auto bytes = input_.available();
      if (!bytes) return fail(bytes.error());
      if (bytes->empty()) return fail(gzip_text::kUnexpectedEnd);
      const std::size_t taken = std::min(count, bytes->size());
      crc_ = crc32_update(isal_, crc_, bytes->first(taken));
      input_.consume(taken);
      count -= taken;
    }
    return {};
  }

  // A field that ends at a zero byte, at most kMaxFieldBytes long including that byte.
  Status skip_zero_terminated() {
    std::size_t length = 0;
    for (;;) {
      auto bytes = input_.available();
      if (!bytes) return fail(bytes.error());
      if (bytes->empty()) return fail(gzip_text::kUnexpectedEnd);
      // With 65530 bytes already counted and 100 available, only 5 are scanned. If none of them is
      // zero, length reaches 65535 and the field fails. If the fifth is zero, the field is
      // accepted.
      const std::size_t room = kMaxFieldBytes - length;
      const std::size_t window = std::min(bytes->size(), room);
      const auto scanned = bytes->first(window);
      const auto zero = std::find(scanned.begin(), scanned.end(), std::byte{0});
      const bool ended = zero != scanned.end();
      const std::size_t taken = ended ? static_cast<std::size_t>(zero - scanned.begin()) + 1 : window;
      crc_ = crc32_update(isal_, crc_, bytes->first(taken));
      input_.consume(taken);
      length += taken;
      if (ended) return {};
      if (length >= kMaxFieldBytes) return fail(gzip_text::kFieldTooLong);
    }
  }

  std::uint32_t crc() const { return crc_; }

 private:
  const IsalApi& isal_;
  PackageInput& input_;
  std::uint32_t crc_ = 0;
};

}  // namespace

GzipStream::GzipStream(const IsalApi& isal, PackageInput& input)
    : isal_(isal), input_(&input), state_(std::make_unique<inflate_state>()) {
  isal_.isal_inflate_init(state_.get());
  // ISA-L parses no header here, because open already did, but it still keeps the gzip CRC-32 of
  // the output in state->crc, which check_trailer compares.
  state_->crc_flag = ISAL_GZIP_NO_HDR;
}

GzipStream::GzipStream(GzipStream&&) noexcept = default;
GzipStream::~GzipStream() = default;

Result<GzipStream> GzipStream::open(PackageInput& input) {
  auto isal = load_isal();
  if (!isal) return fail(isal.error());
  HeaderReader header(*isal, input);
  std::byte fixed[10];
  if (auto read = header.read(fixed); !read) return fail(read.error());
  const auto flags = static_cast<std::uint8_t>(fixed[3]);
  // The magic bytes, method 8 (deflate), and no reserved flag set.
  if (fixed[0] != std::byte{0x1f} || fixed[1] != std::byte{0x8b} || fixed[2] != std::byte{8} ||
      (flags & kFlagsReserved) != 0) {
    return fail(gzip_text::kInvalidHeader);
  }
  // The optional fields are read in the order they appear in the stream, so the header CRC covers
  // every byte before it.
  if (flags & kFlagExtra) {
    std::byte length[2];
    if (auto read = header.read(length); !read) return fail(read.error());
    const std::size_t extra = little_endian<std::uint16_t>(length);
    if (auto skipped = header.skip(extra); !skipped) return fail(skipped.error());
  }
  if (flags & kFlagName) {
    if (auto skipped = header.skip_zero_terminated(); !skipped) return fail(skipped.error());
  }
  if (flags & kFlagComment) {
    if (auto skipped = header.skip_zero_terminated(); !skipped) return fail(skipped.error());
  }
  if (flags & kFlagHeaderCrc) {
    // Taken before the CRC-16 field is read, because that field is not part of what it covers.
    const std::uint32_t expected = header.crc() & 0xffff;
    std::byte stored[2];
    if (auto read = header.read(stored); !read) return fail(read.error());
    if (little_endian<std::uint16_t>(stored) != expected) {
      return fail(gzip_text::kChecksumMismatch);
    }
  }
  return GzipStream(*isal, input);
}

Result<std::size_t> GzipStream::read(std::span<std::byte> out) {
  if (out.empty()) return 0;
  // Once a failure is held, every later call reports it.
  if (held_failure_) return fail(*held_failure_);
  if (finished_) return 0;
  // The call after the deflate data ends produces nothing. It reads and checks the trailer, and
  // holds a mismatch so that repeated calls fail the same way.
  if (deflate_done_) {
    if (auto trailer = check_trailer(); !trailer) {
      held_failure_ = trailer.error();
      return fail(trailer.error());
    }
    finished_ = true;
    return 0;
  }

  inflate_state& state = *state_;
  state.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  // ISA-L counts in 32 bits; callers hand over chunks far below that.
  state.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
  while (state.avail_out > 0) {
    auto bytes = input_->available();
    if (!bytes) {
      held_failure_ = bytes.error();
      break;
    }
    if (bytes->empty()) {
      held_failure_ = gzip_text::kUnexpectedEnd;
      break;
    }
    state.next_in = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(bytes->data()));
    state.avail_in = static_cast<std::uint32_t>(bytes->size());
    const int status = isal_.isal_inflate(&state);
    // Only the bytes ISA-L took are consumed; the rest stay in the input for the next call or the
    // trailer.
    input_->consume(bytes->size() - state.avail_in);
    if (status != ISAL_DECOMP_OK) {
      // The failure is held and the loop stops; output already produced in this call is still
      // returned first.
      held_failure_ = gzip_text::kCorruptDeflate;
      break;
    }
    if (state.block_state == ISAL_BLOCK_FINISH) {
      // The bit buffer may hold whole bytes read past the deflate data; they begin the trailer.
      const int bits = state.read_in_length;
      // With 21 bits buffered, the low 5 belong to the last deflate byte and are shifted out. The
      // remaining 2 whole bytes become leftover_, lowest byte first.
      const std::uint64_t buffered = state.read_in >> (bits % 8);
      leftover_count_ = std::min<std::size_t>(static_cast<std::size_t>(bits / 8), sizeof leftover_);
      for (std::size_t i = 0; i < leftover_count_; ++i) leftover_[i] = static_cast<std::byte>(buffered >> (8 * i));
      deflate_done_ = true;
      break;
    }
  }
  const std::size_t produced = out.size() - state.avail_out;
  // The running total feeds the trailer's size check.
  produced_ += produced;
  if (produced > 0) return produced;
  if (held_failure_) return fail(*held_failure_);
  // The loop only ends with nothing produced and no failure when the final block has ended. So
  // this call goes straight to the trailer check and returns 0 or its failure.
  return read(out);  // the deflate data ended exactly here: the trailer decides
}

Status GzipStream::check_trailer() {
  std::byte trailer[8];
  // The trailer is the CRC-32 followed by the size, both little-endian. Bytes already held in the
  // bit buffer come first, and the rest are read from the input.
  std::memcpy(trailer, leftover_, leftover_count_);
  auto complete = input_->read_exact(std::span(trailer).subspan(leftover_count_));
  if (!complete) return fail(complete.error());
  if (!*complete) return fail(gzip_text::kUnexpectedEnd);
  if (little_endian<std::uint32_t>(trailer) != state_->crc ||
      little_endian<std::uint32_t>(trailer + 4) != static_cast<std::uint32_t>(produced_)) {
    return fail(gzip_text::kChecksumMismatch);
  }
  return {};
}

}  // namespace kalmira
