/*
 * Decodes one fuzz stream twice, each time with a fresh decoder: once in input and output pieces
 * picked by the input's first two bytes, once with all input and the whole output bound in each
 * call. decode records any call that breaks the bounds or makes no progress, and check compares
 * the two runs' failure, end and output bytes.
 */
#include "deflate64_check.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/deflate64.hpp"

namespace kalmira::fuzzing {

namespace {

// Both output buffers are this size, so every limit below fits in them.
constexpr std::size_t kMaxOutput = 1 << 20;
// A byte selects an entry modulo 8; the last entry lets most streams go in one piece.
constexpr std::array<std::size_t, 8> kInputPieces = {1, 2, 3, 5, 16, 100, 4097, kMaxOutput};
constexpr std::array<std::size_t, 8> kOutputPieces = {1, 2, 7, 100, 4093, 65536, 65539, 1 << 20};

}  // namespace

Deflate64Check::Deflate64Check() : pieces_output_(kMaxOutput), whole_output_(kMaxOutput) {}

Deflate64Check::Outcome Deflate64Check::decode(std::span<const std::byte> stream, std::size_t input_piece,
                                               std::size_t output_piece, std::span<std::byte> output) {
  Deflate64Decoder decoder;
  Outcome outcome;
  std::size_t consumed = 0;
  // The loop stops once the output bound is full; after the stream is used up, calls still go on
  // with empty input.
  while (outcome.produced < output.size()) {
    const auto input = stream.subspan(consumed, std::min(input_piece, stream.size() - consumed));
    const auto space = output.subspan(outcome.produced, std::min(output_piece, output.size() - outcome.produced));
    const auto step = decoder.decode(input, space);
    if (!step) {
      outcome.failed = true;
      break;
    }
    // Both counts are checked before the offsets move, so a bad count never pushes a subspan past
    // its span.
    if (step->consumed > input.size()) outcome.broken = "consumed more input than given";
    if (step->produced > space.size()) outcome.broken = "produced more output than asked";
    if (!outcome.broken.empty()) break;
    consumed += step->consumed;
    outcome.produced += step->produced;
    if (step->finished) {
      outcome.finished = true;
      break;
    }
    // With input given, zero progress is a fault; with none left, the stream is truncated and the
    // loop simply stops.
    if (step->consumed == 0 && step->produced == 0) {
      if (!input.empty()) outcome.broken = "a call with input and output space made no progress";
      break;  // otherwise the input has ended before the stream
    }
  }
  return outcome;
}

std::string Deflate64Check::check(std::span<const std::uint8_t> input) {
  // Too short to pick piece sizes; counted as passing.
  if (input.size() < 2) return "";
  const auto stream = std::as_bytes(input.subspan(2));
  const std::size_t input_piece = kInputPieces[input[0] % kInputPieces.size()];
  const std::size_t output_piece = kOutputPieces[input[1] % kOutputPieces.size()];
  // Tiny output pieces mean many calls; a smaller bound keeps each run quick. From 7-byte pieces
  // on, the bound lies past the 64 KiB window.
  const std::size_t limit = std::min(kMaxOutput, output_piece * 16384);
  const Outcome pieces = decode(stream, input_piece, output_piece, std::span(pieces_output_).first(limit));
  if (!pieces.broken.empty()) return pieces.broken;
  const Outcome whole = decode(stream, stream.size(), limit, std::span(whole_output_).first(limit));
  if (!whole.broken.empty()) return whole.broken;
  if (pieces.failed != whole.failed) return "piecewise and whole decoding disagree about failing";
  // At this point both runs agree on failing; output is compared only when neither failed, and the
  // memcmp length is valid because produced must already match.
  if (!whole.failed && (pieces.finished != whole.finished || pieces.produced != whole.produced ||
                        std::memcmp(pieces_output_.data(), whole_output_.data(), whole.produced) != 0)) {
    return "piecewise and whole decoding give different output";
  }
  return "";
}

}  // namespace kalmira::fuzzing
