// The Deflate64 decoder on small streams written bit by bit here: each block form, the two
// Deflate64 extensions, damaged streams, truncation and the smallest buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/deflate64.hpp"
#include "deflate64_test_support.hpp"

namespace kalmira::testing {
namespace {

// Writes a Deflate64 stream: plain fields first bit lowest, Huffman codes first bit highest.
class BitWriter {
 public:
  // Plain fields go out lowest bit first: bits(5, 3) writes 1, 0, 1.
  BitWriter& bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1);
    return *this;
  }
  // Huffman codes go out highest bit first, so the decoder reads a canonical code's leading bit
  // first.
  BitWriter& code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;) bit((value >> i) & 1);
    return *this;
  }
  BitWriter& align() {
    while (count_ % 8 != 0) bit(0);
    return *this;
  }
  // Raw bytes start on a byte boundary; advancing count_ by whole bytes makes the next bit() open
  // a fresh byte after them.
  BitWriter& bytes(const std::string& text) {
    align();
    bytes_ += text;
    count_ += 8 * text.size();
    return *this;
  }
  // Stored block: header, then LEN, NLEN and the bytes.
  BitWriter& stored(const std::string& text, bool final) {
    // Block type 0 marks a stored block, whose length fields start on a byte boundary.
    bits(final ? 1 : 0, 1).bits(0, 2).align();
    // NLEN is the 16-bit ones' complement of LEN: five bytes give 0x0005 and 0xFFFA. Because LEN
    // has 16 bits, one block holds at most 65535 bytes.
    bits(static_cast<std::uint32_t>(text.size()), 16).bits(static_cast<std::uint32_t>(~text.size()) & 0xFFFF, 16);
    return bytes(text);
  }
  // Fixed-code block pieces.
  BitWriter& fixed_header(bool final) { return bits(final ? 1 : 0, 1).bits(1, 2); }
  BitWriter& fixed_symbol(unsigned symbol) {
    // Fixed codes by symbol range: 0..143 take 8-bit codes from 0x30 (so 'a', 97, is 0x91),
    // 144..255 take 9-bit codes from 0x190, 256..279 take 7-bit codes from 0, and the rest take
    // 8-bit codes from 0xC0.
    if (symbol < 144) return code(0x30 + symbol, 8);
    if (symbol < 256) return code(0x190 + symbol - 144, 9);
    if (symbol < 280) return code(symbol - 256, 7);
    return code(0xC0 + symbol - 280, 8);
  }
  BitWriter& fixed_literals(const std::string& text) {
    for (const char c : text) fixed_symbol(static_cast<unsigned char>(c));
    return *this;
  }
  // Fixed distance codes are five bits, written as a code, then their extra bits as a plain field.
  BitWriter& fixed_distance(unsigned code_number, std::uint32_t extra, unsigned extra_bits) {
    return code(code_number, 5).bits(extra, extra_bits);
  }
  std::string done() { return bytes_; }

 private:
  void bit(unsigned value) {
    // A new zero byte opens whenever the count reaches a byte boundary, so clear bits need no
    // write.
    if (count_ % 8 == 0) bytes_.push_back('\0');
    if (value) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (count_ % 8)));
    ++count_;
  }
  std::string bytes_;
  std::size_t count_ = 0;
};

// Canonical codes for a list of code lengths, as a dynamic block defines them.
std::vector<std::uint32_t> canonical(const std::vector<unsigned>& lengths) {
  std::vector<unsigned> counts(16, 0);
  // counts[0] is cleared after counting because length 0 means the symbol gets no code.
  for (const unsigned length : lengths) ++counts[length];
  counts[0] = 0;
  std::vector<std::uint32_t> next(17, 0);
  // next[L] becomes the first code of length L. For lengths {2, 2, 3, 3, 3, 3}, next[2] is 0 and
  // next[3] is (0 + 2) << 1 = 4. That gives 00, 01, 100, 101, 110, 111.
  for (unsigned length = 1; length <= 15; ++length) next[length + 1] = (next[length] + counts[length]) << 1;
  std::vector<std::uint32_t> codes(lengths.size(), 0);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    // Symbols of equal length take consecutive codes in symbol order.
    if (lengths[symbol] != 0) codes[symbol] = next[lengths[symbol]]++;
  }
  return codes;
}

// Header of a dynamic block. Code-length symbols 0..15 all get 4-bit codes (so each length is
// written as itself) unless `code_length_lengths` says otherwise.
void dynamic_header(BitWriter& out, bool final, const std::vector<unsigned>& literal_lengths,
                    const std::vector<unsigned>& distance_lengths, std::vector<unsigned> code_length_lengths = {}) {
  if (code_length_lengths.empty()) {
    // Sixteen 4-bit codes fill the code space exactly, and in canonical order symbol L gets code
    // L. So every length is written as its own 4-bit value, and repeat symbols 16..18 never
    // appear.
    code_length_lengths.assign(19, 0);
    for (unsigned symbol = 0; symbol < 16; ++symbol) code_length_lengths[symbol] = 4;
  }
  static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  out.bits(final ? 1 : 0, 1).bits(2, 2);
  // HLIT and HDIST count beyond their minimums of 257 and 1, so the vector sizes set them: 286
  // literal lengths give 29.
  out.bits(static_cast<std::uint32_t>(literal_lengths.size() - 257), 5);
  out.bits(static_cast<std::uint32_t>(distance_lengths.size() - 1), 5);
  // HCLEN 15 means all 19 code-length lengths follow, 3 bits each, in the order above.
  out.bits(19 - 4, 4);
  for (const unsigned symbol : order) out.bits(code_length_lengths[symbol], 3);
  const auto codes = canonical(code_length_lengths);
  // Literal and distance lengths go out as one run of code-length symbols, literals first.
  for (const auto* list : {&literal_lengths, &distance_lengths}) {
    for (const unsigned length : *list) out.code(codes[length], code_length_lengths[length]);
  }
}

// 65536 bytes that repeat nowhere nearby, as two stored blocks (one holds at most 65535).
std::string history() {
  std::string text(65536, '\0');
  std::uint32_t state = 12345;
  for (char& c : text) {
    // A fixed seed gives the same 65536 bytes on every run, so expected outputs can be cut from
    // the same text.
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 23);
  }
  return text;
}

// A dynamic block with literals 'a'..'d', end of block and length code 285, and distance codes 0
// and 31: "abcd", then 'd' repeated 103 times by code 285 with 100 in its 16 extra bits.
std::string dynamic_stream() {
  // With these lengths the canonical codes are: a=00, b=01, c=100, d=101, end of block=110 and
  // 285=111.
  std::vector<unsigned> literals(286, 0);
  literals['a'] = 2;
  literals['b'] = 2;
  literals['c'] = 3;
  literals['d'] = 3;
  literals[256] = 3;
  literals[285] = 3;
  std::vector<unsigned> distances(32, 0);
  // Two one-bit distance codes form a complete code: code 0 is '0' and code 31 is '1'.
  distances[0] = 1;
  distances[31] = 1;
  BitWriter out;
  dynamic_header(out, true, literals, distances);
  const auto codes = canonical(literals);
  for (const char c : std::string("abcd")) out.code(codes[static_cast<unsigned char>(c)], literals[c]);
  // In Deflate64, code 285 takes 16 extra bits on a base of 3, so 100 gives a match of 103.
  out.code(codes[285], 3).bits(100, 16);
  // Distance code 0 means distance 1, so the last 'd' repeats 103 times.
  out.code(canonical(distances)[0], 1);
  out.code(codes[256], 3);
  return out.done();
}

struct GoodCase {
  std::string name;
  std::string stream;
  std::string expected;
};
// gtest prints a case by its name instead of dumping its stream bytes.
void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.name; }

std::vector<GoodCase> good_cases() {
  std::vector<GoodCase> cases;
  cases.push_back({"stored", BitWriter().stored("hello", true).done(), "hello"});
  cases.push_back({"empty_fixed", BitWriter().fixed_header(true).fixed_symbol(256).done(), ""});
  cases.push_back({"stored_then_fixed",
                   BitWriter().stored("abc", false).fixed_header(true).fixed_literals("xy").fixed_symbol(256).done(),
                   "abcxy"});
  // Code 285 with all 16 extra bits set is the longest match, 65538; with none set it is 3 long.
  cases.push_back({"length_code_285",
                   BitWriter()
                       .fixed_header(true)
                       .fixed_literals("a")
                       .fixed_symbol(285)
                       .bits(0xFFFF, 16)
                       .fixed_distance(0, 0, 0)
                       .fixed_literals("b")
                       .fixed_symbol(285)
                       .bits(0, 16)
                       .fixed_distance(0, 0, 0)
                       .fixed_symbol(256)
                       .done(),
                   std::string(65539, 'a') + "bbbb"});
  // Distance code 31 at its very end (65536) and code 30 (40000) over 64 KiB of history.
  const std::string past = history();
  // After the two stored blocks the output holds 65536 bytes. Code 264 copies 10 bytes from 49153
  // + 16383 = 65536 back, which are the first 10 bytes. The output is then 65546 long, and code
  // 257 copies 3 bytes from 32769 + 7231 = 40000 back. That starts at index 25546, the substr
  // offset below.
  cases.push_back({"distance_codes_30_and_31",
                   BitWriter()
                       .stored(past.substr(0, 65535), false)
                       .stored(past.substr(65535), false)
                       .fixed_header(true)
                       .fixed_symbol(264)
                       .fixed_distance(31, 65536 - 49153, 14)  // 10 bytes from 65536 back
                       .fixed_symbol(257)
                       .fixed_distance(30, 40000 - 32769, 14)  // 3 bytes from 40000 back
                       .fixed_symbol(256)
                       .done(),
                   past + past.substr(0, 10) + past.substr(65536 + 10 - 40000, 3)});
  cases.push_back({"dynamic", dynamic_stream(), "abcd" + std::string(103, 'd')});
  return cases;
}

class Deflate64Good : public ::testing::TestWithParam<GoodCase> {};

TEST_P(Deflate64Good, DecodesWholeAndStopsAtTheEndOfTheStream) {
  // Bytes after the stream are neither decoded nor counted as consumed.
  const auto& c = GetParam();
  // One input piece carries the 8 trailing bytes, so the decoder sees them and must stop short of
  // them.
  const auto decoded = decode_in_pieces(c.stream + "TRAILING", {c.stream.size() + 8}, {1 << 20});
  EXPECT_EQ(decoded.failure, "");
  EXPECT_TRUE(decoded.finished);
  EXPECT_EQ(decoded.output, c.expected);
  EXPECT_EQ(decoded.consumed, c.stream.size());
}

TEST_P(Deflate64Good, DecodesThroughTinyBuffersAndOddPieces) {
  const auto& c = GetParam();
  using Pieces = std::vector<std::size_t>;
  for (const auto& [input_pieces, output_pieces] :
       std::vector<std::pair<Pieces, Pieces>>{{{1}, {1}}, {{3, 1, 7}, {2, 1, 5}}, {{1}, {70000}}, {{5000}, {1, 3}}}) {
    const auto decoded = decode_in_pieces(c.stream, input_pieces, output_pieces);
    EXPECT_EQ(decoded.failure, "");
    EXPECT_TRUE(decoded.finished);
    EXPECT_TRUE(decoded.output == c.expected) << "input piece " << input_pieces[0] << ", output piece "
                                              << output_pieces[0] << ": " << decoded.output.size() << " bytes";
  }
}

TEST_P(Deflate64Good, EveryTruncationIsIncompleteNotAFailure) {
  // A cut stream yields what it holds and asks for more; with no more input it makes no progress.
  const auto& c = GetParam();
  // Cuts are spaced so that at most about 200 are tried, however long the stream; cut 0 tries
  // empty input.
  const std::size_t step = std::max<std::size_t>(1, c.stream.size() / 200);
  for (std::size_t cut = 0; cut < c.stream.size(); cut += step) {
    const std::string part = c.stream.substr(0, cut);
    // One piece larger than the cut holds all of it, so decode_in_pieces ends on its no-progress
    // rule.
    const auto decoded = decode_in_pieces(part, {part.size() + 1}, {1 << 17});
    EXPECT_EQ(decoded.failure, "") << "cut at " << cut;
    EXPECT_FALSE(decoded.finished) << "cut at " << cut;
    EXPECT_TRUE(c.expected.starts_with(decoded.output)) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Deflate64Good, ::testing::ValuesIn(good_cases()),
                         [](const auto& info) { return info.param.name; });

struct BadCase {
  std::string name;
  std::string stream;
  std::string reason;
};
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

std::vector<BadCase> bad_cases() {
  std::vector<BadCase> cases;
  cases.push_back({"block_type_3", BitWriter().bits(1, 1).bits(3, 2).done(), "invalid block type"});
  {
    BitWriter out;
    // NLEN 0x1234 is not the complement of LEN 5, which would be 0xFFFA.
    out.bits(1, 1).bits(0, 2).align().bits(5, 16).bits(0x1234, 16).bytes("hello");
    cases.push_back({"stored_length_mismatch", out.done(), "invalid stored block lengths"});
  }
  // Symbol 257 is a length of 3 and distance code 2 a distance of 3, one more than the two bytes
  // written.
  cases.push_back({"distance_beyond_output",
                   BitWriter().fixed_header(true).fixed_literals("ab").fixed_symbol(257).fixed_distance(2, 0, 0).done(),
                   "invalid distance too far back"});
  // Reaching 65536 back needs 65536 bytes of history, one more than this.
  cases.push_back({"distance_65536_after_65535_bytes",
                   BitWriter()
                       .stored(std::string(65535, 'h'), false)
                       .fixed_header(true)
                       .fixed_symbol(257)
                       .fixed_distance(31, 65536 - 49153, 14)
                       .done(),
                   "invalid distance too far back"});
  // Symbol 286 has a fixed code, 0xC0 + 6 in eight bits, but stands for no literal or length.
  cases.push_back({"literal_length_code_286", BitWriter().fixed_header(true).fixed_symbol(286).done(),
                   "invalid literal/length code"});
  // The base: 1-bit codes for 'a' and end of block, plus a complete two-symbol distance code. Each
  // case below breaks one part of it.
  std::vector<unsigned> literals(257, 0);
  literals['a'] = 1;
  literals[256] = 1;
  const std::vector<unsigned> distances{1, 1};
  {
    std::vector<unsigned> code_length_lengths(19, 0);
    // Three one-bit codes claim one and a half times the code space.
    code_length_lengths[0] = code_length_lengths[1] = code_length_lengths[2] = 1;  // three one-bit codes
    BitWriter out;
    dynamic_header(out, true, literals, distances, code_length_lengths);
    cases.push_back({"code_length_code_oversubscribed", out.done(), "invalid code lengths set"});
  }
  {
    std::vector<unsigned> code_length_lengths(19, 0);
    code_length_lengths[0] = code_length_lengths[1] = 2;  // half the code space unused
    BitWriter out;
    dynamic_header(out, true, literals, distances, code_length_lengths);
    cases.push_back({"code_length_code_incomplete", out.done(), "invalid code lengths set"});
  }
  {
    auto oversubscribed = literals;
    // 'a', 'b' and end of block each claim a 1-bit code, one more than fits.
    oversubscribed['b'] = 1;
    BitWriter out;
    dynamic_header(out, true, oversubscribed, distances);
    cases.push_back({"literal_code_oversubscribed", out.done(), "invalid literal/lengths set"});
  }
  {
    auto incomplete = literals;
    // Lengths 2 and 1 fill only three quarters of the space.
    incomplete['a'] = 2;  // lengths 2 and 1 leave a quarter of the code space unused
    BitWriter out;
    dynamic_header(out, true, incomplete, distances);
    cases.push_back({"literal_code_incomplete", out.done(), "invalid literal/lengths set"});
  }
  {
    BitWriter out;
    // Four 2-bit codes already fill the distance space, so the fifth, 1-bit code overfills it.
    dynamic_header(out, true, literals, {2, 2, 2, 2, 1});
    cases.push_back({"distance_code_oversubscribed", out.done(), "invalid distances set"});
  }
  {
    auto no_end = literals;
    no_end[256] = 0;
    // 'b' takes the freed space and keeps the code complete, so only the missing end-of-block code
    // is at fault.
    no_end['b'] = 1;
    BitWriter out;
    dynamic_header(out, true, no_end, distances);
    cases.push_back({"no_end_of_block_code", out.done(), "missing end-of-block code"});
  }
  {
    // A repeat of the previous length with nothing before it.
    std::vector<unsigned> code_length_lengths(19, 0);
    code_length_lengths[16] = 1;
    code_length_lengths[1] = 1;
    BitWriter out;
    // BFINAL 1, dynamic type, HLIT 0 and HDIST 0 (257 and 1 lengths to come), then HCLEN 15 for
    // all 19 code-length lengths.
    out.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (const unsigned symbol : order) out.bits(code_length_lengths[symbol], 3);
    // Symbol 16 with extra bits 0 asks for 3 repeats of a previous length, before any length has
    // been read.
    out.code(1, 1).bits(0, 2);  // symbol 16 (code 1; symbol 1 has code 0)
    cases.push_back({"repeat_without_previous_length", out.done(), "invalid bit length repeat"});
  }
  return cases;
}

class Deflate64Bad : public ::testing::TestWithParam<BadCase> {};

TEST_P(Deflate64Bad, FailsWithItsReasonWhateverThePieces) {
  const auto& c = GetParam();
  for (const std::size_t piece : {c.stream.size() + 1, std::size_t{1}}) {
    // Sixteen zero bytes after the stream keep input available, so the failure is not mistaken for
    // truncation. Feeding everything at once and feeding byte by byte must both give the same
    // reason.
    const auto decoded = decode_in_pieces(c.stream + std::string(16, '\0'), {piece}, {1 << 17});
    EXPECT_EQ(decoded.failure, std::string(deflate64_text::kCorrupt) + ": " + c.reason) << "piece " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Deflate64Bad, ::testing::ValuesIn(bad_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Deflate64Decoder, AFailureStaysAndTheEndIsFinal) {
  Deflate64Decoder broken;
  const auto bad = BitWriter().bits(1, 1).bits(3, 2).done();
  std::vector<std::byte> out(8);
  ASSERT_FALSE(broken.decode(std::as_bytes(std::span(bad)), out));
  const auto good = BitWriter().stored("hello", true).done();
  // Once failed, the decoder keeps failing even on a valid stream.
  EXPECT_FALSE(broken.decode(std::as_bytes(std::span(good)), out));

  Deflate64Decoder decoder;
  ASSERT_TRUE(decoder.decode(std::as_bytes(std::span(good)), out)->finished);
  // A finished decoder takes and gives nothing more but still reports the end.
  const auto again = decoder.decode(std::as_bytes(std::span(good)), out);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->finished);
  EXPECT_EQ(again->consumed, 0u);
  EXPECT_EQ(again->produced, 0u);
}

}  // namespace
}  // namespace kalmira::testing
