// Drives a Deflate64Decoder through input and output pieces of chosen sizes, checking on every call
// that it keeps its promises: output within the space given, input within what was passed, and
// progress whenever both are there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/deflate64.hpp"

namespace kalmira::testing {

struct Decoded {
  std::string output;
  std::string failure;  // empty unless the decoder failed
  bool finished = false;
  std::size_t consumed = 0;
};

// Input and output piece sizes are taken in turn from the two lists. Stops at the end of the
// stream, at a failure, or when a call with no input left makes no progress (truncated data).
inline Decoded decode_in_pieces(const std::string& stream, const std::vector<std::size_t>& input_pieces,
                                const std::vector<std::size_t>& output_pieces) {
  Deflate64Decoder decoder;
  Decoded result;
  std::vector<std::byte> buffer(*std::max_element(output_pieces.begin(), output_pieces.end()));
  const auto* bytes = reinterpret_cast<const std::byte*>(stream.data());
  std::size_t offered = 0;  // input made visible to the decoder so far
  for (std::size_t call = 0;; ++call) {
    offered = std::min(stream.size(), std::max(offered, result.consumed) + input_pieces[call % input_pieces.size()]);
    const std::span<const std::byte> input(bytes + result.consumed, offered - result.consumed);
    const std::span<std::byte> output(buffer.data(), output_pieces[call % output_pieces.size()]);
    auto step = decoder.decode(input, output);
    if (!step) {
      result.failure = step.error();
      return result;
    }
    EXPECT_LE(step->consumed, input.size());
    EXPECT_LE(step->produced, output.size());
    result.consumed += step->consumed;
    result.output.append(reinterpret_cast<const char*>(buffer.data()), step->produced);
    if (step->finished) {
      result.finished = true;
      return result;
    }
    if (!input.empty()) {
      EXPECT_TRUE(step->consumed > 0 || step->produced > 0) << "no progress at call " << call;
      if (step->consumed == 0 && step->produced == 0) return result;
    } else if (step->produced == 0 && offered == stream.size()) {
      return result;  // the data ends before the stream does
    }
  }
}

}  // namespace kalmira::testing
